// Document messages: the limits on count and size, the kinds by extension, the skipped-files
// note, reading that never blocks on a special file, and the documents that tools collect.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include <gtest/gtest.h>

#include "plugins/agent/agent_temp_dir.hpp"
#include "plugins/agent/runtime/documents.hpp"
#include "support/process.hpp"
#include "testing/log_capture.hpp"

namespace merivane::agent {
namespace {

using testing::AgentTempDir;
namespace fs = std::filesystem;

constexpr std::size_t kMiB = 1024 * 1024;

// Fails each time it is called, so a document that needs conversion ends in the skipped-files note
// with the text "converter off" and no office program is run.
PdfConverter no_converter() {
    return [](const fs::path&) -> Result<std::string> { return fail(std::string("converter off")); };
}
// The prompt is the message's first part, and the skipped-files note is appended to that same
// text, so both are checked through this. The message must have at least that part.
std::string prompt_of(const Json& message) { return message[0]["text"].get<std::string>(); }

class DocumentMessageTest : public ::testing::Test {
protected:
    // GoogleTest builds a new fixture object for each test and each parameter, so file names can
    // repeat between them.
    AgentTempDir dir;
};

TEST_F(DocumentMessageTest, TenFilesPassElevenFail) {
    std::vector<fs::path> files;
    // All eleven files really exist, so only their number can fail the first request.
    for (int i = 0; i < 11; ++i) files.push_back(dir.text("f" + std::to_string(i) + ".txt", "x"));
    auto eleven = build_document_message("p", files, {}, no_converter());
    ASSERT_FALSE(eleven);
    // Too many of the user's own files fail the whole request; nothing is dropped to make the rest
    // fit.
    EXPECT_EQ(types::record_of(eleven.error()), (types::Error{4625, "Too many attachments: 11 (maximum 10)"}));
    files.pop_back();
    auto ten = build_document_message("p", files, {}, no_converter());
    ASSERT_TRUE(ten);
    // Ten files and the prompt part make 11. File parts follow in the order given, so f0.txt is at
    // index 1.
    EXPECT_EQ(ten->size(), 11u);
    EXPECT_EQ(prompt_of(*ten), "p");
    EXPECT_EQ((*ten)[1]["text"], "Attached file: f0.txt\n\nx");
}

TEST_F(DocumentMessageTest, MissingFileOrTooMuchInTotalFailsTheRequest) {
    auto missing = build_document_message("p", {dir.path() / "gone.txt"}, {}, no_converter());
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().code(), 4605);
    // Only the start of the text is compared, because what follows the colon is the reason for the
    // failed inspection.
    EXPECT_TRUE(missing.error().render().starts_with("Failed to inspect " + (dir.path() / "gone.txt").string() + ": "));

    // Each image alone is above the 20 MiB image limit, which by itself only skips a file.
    // Together they are 60 MiB, and passing the 50 MiB total fails the request, so the total
    // decides here.
    auto big = build_document_message("p", {dir.file("a.png", 30 * kMiB, 0, true), dir.file("b.png", 30 * kMiB, 0, true)}, {}, no_converter());
    ASSERT_FALSE(big);
    EXPECT_EQ(types::record_of(big.error()), (types::Error{4626, "Attachments are too large together (maximum 50 MiB)"}));
}

struct SkipCase {
    std::string name;
    std::size_t size;
    char fill;
    std::string message_prefix;  // empty: the file becomes a part
};
// GoogleTest finds this by argument-dependent lookup and prints the name on a failure in place of
// the object's raw bytes.
void PrintTo(const SkipCase& c, std::ostream* os) { *os << c.name; }

// Takes the parameter through WithParamInterface because the fixture already derives from
// ::testing::Test; TestWithParam would bring in that base a second time.
class DocumentKindTest : public DocumentMessageTest, public ::testing::WithParamInterface<SkipCase> {};

TEST_P(DocumentKindTest, FileIsAPartOrSkippedWithItsReason) {
    const auto& c = GetParam();
    auto path = dir.file(c.name, c.size, c.fill);
    auto message = build_document_message("ask", {path}, {}, no_converter());
    ASSERT_TRUE(message) << message.error().render();
    if (c.message_prefix.empty()) {
        // The prompt part and one file part. The kind of the part is not compared here.
        EXPECT_EQ(message->size(), 2u);
        EXPECT_EQ(prompt_of(*message), "ask");
        return;
    }
    EXPECT_EQ(message->size(), 1u);
    // A skipped file leaves the request successful and only lengthens the prompt. The path is
    // added at run time because the temporary directory is not known when the cases are written.
    EXPECT_EQ(prompt_of(*message), "ask\n\n[The following attachments could not be processed and were skipped:\n- " + c.name +
                                       ": " + c.message_prefix + path.string() + "]");
}

std::vector<DocumentKindTest::ParamType> document_kind_test_kinds() {
    // The limits are inclusive: 512 KiB of text passes, while one byte over 20 MiB fails for an
    // image. HTML has its own lower limit, so 400 KiB is refused there though plain text of that
    // size would fit. An unknown extension is judged by content: ten 'a' bytes in "notes" are
    // text, ten 0xFF bytes in "blob.bin" are not. "odd.doc" becomes a part even with the failing
    // converter, so that extension does not go through conversion.
    return {SkipCase{"big.txt", 600 * 1024, 'a', "Text file is too large to attach (maximum 512 KiB): "},
            SkipCase{"exact.txt", 512 * 1024, 'a', ""},
            SkipCase{"big.html", 400 * 1024, 'a', "HTML file is too large to attach (maximum 350 KiB): "},
            SkipCase{"ok.html", 300 * 1024, 'a', ""},
            SkipCase{"clip.mp4", 10, 'a', "Unsupported file type for attachments: "},
            SkipCase{"blob.bin", 10, '\xff', "Unsupported binary file type for the OpenAI provider: "},
            SkipCase{"notes", 10, 'a', ""},
            SkipCase{"huge.png", 20 * kMiB + 1, 'a', "Image is too large to attach (maximum 20 MiB): "},
            SkipCase{"odd.doc", 10, 'a', ""}};
}
INSTANTIATE_TEST_SUITE_P(Kinds, DocumentKindTest, ::testing::ValuesIn(document_kind_test_kinds()));

struct TextCase {
    std::string label;
    std::string bytes;
    bool attached;
};
void PrintTo(const TextCase& c, std::ostream* os) { *os << c.label; }

class DocumentTextTest : public DocumentMessageTest, public ::testing::WithParamInterface<TextCase> {};

// A text file is attached only when it is well-formed UTF-8, as the wire will carry it.
TEST_P(DocumentTextTest, TextIsAttachedOnlyWhenWellFormed) {
    const auto& c = GetParam();
    auto path = dir.text("t.txt", c.bytes);
    auto message = build_document_message("ask", {path}, {}, no_converter());
    ASSERT_TRUE(message) << message.error().render();
    if (c.attached) {
        ASSERT_EQ(message->size(), 2u);
        // The part's text is a heading with the file name, an empty line and then the bytes
        // unchanged, so nothing is normalised or trimmed.
        EXPECT_EQ((*message)[1]["text"], "Attached file: t.txt\n\n" + c.bytes);
        return;
    }
    EXPECT_EQ(message->size(), 1u);
    EXPECT_EQ(prompt_of(*message), "ask\n\n[The following attachments could not be processed and were skipped:\n- t.txt: "
                                   "Unsupported binary file type for the OpenAI provider: " + path.string() + "]");
}

std::vector<DocumentTextTest::ParamType> document_text_test_utf8() {
    return {TextCase{"two_byte", "caf\xC3\xA9", true}, TextCase{"four_byte", "\xF0\x9F\x98\x80", true},
            TextCase{"overlong", "a\xC0\xAF" "b", false},
            TextCase{"overlong_three_byte", "\xE0\x80\xAF", false},
            TextCase{"surrogate", "\xED\xA0\x80", false},
            TextCase{"above_max", "\xF4\x90\x80\x80", false},
            TextCase{"truncated", "\xE2\x82", false}};
}
INSTANTIATE_TEST_SUITE_P(Utf8, DocumentTextTest, ::testing::ValuesIn(document_text_test_utf8()));

TEST_F(DocumentMessageTest, BinaryPartsInTheirWireForm) {
    // The upper-case extensions of this file and of Doc.PDF show that the kind is found without
    // regard to case.
    auto png = dir.text("pic.PNG", "abc");
    auto mp3 = dir.text("s.mp3", "abcd");
    auto pdf = dir.text("Doc.PDF", "%PDF");
    auto docx = dir.text("w.docx", "zip");
    // Puts the name it was given into its result, so the encoded output below shows which file was
    // handed over.
    PdfConverter converter = [](const fs::path& p) -> Result<std::string> {
        return "converted " + p.filename().string();
    };
    auto message = build_document_message("q", {png, mp3, pdf, docx}, {}, converter);
    ASSERT_TRUE(message);
    ASSERT_EQ(message->size(), 5u);
    // The three bytes "abc" encode to four characters without padding, and the image travels as a
    // data URL.
    EXPECT_EQ((*message)[1], (Json{{"type", "image_url"}, {"image_url", {{"url", "data:image/png;base64,YWJj"}}}}));
    // Audio carries bare Base64 with the format in a member of its own, not a data URL. Four bytes
    // need the "==" padding.
    EXPECT_EQ((*message)[2], (Json{{"type", "input_audio"}, {"input_audio", {{"data", "YWJjZA=="}, {"format", "mp3"}}}}));
    EXPECT_EQ((*message)[3]["file"]["file_data"], "data:application/pdf;base64,JVBERg==");
    EXPECT_EQ((*message)[3]["file"]["filename"], "Doc.PDF");
    // A converted document is renamed to .pdf to match its new content, while a file that was
    // already a PDF keeps its name as written.
    EXPECT_EQ((*message)[4]["file"]["filename"], "w.pdf");
    EXPECT_EQ((*message)[4]["file"]["file_data"], "data:application/pdf;base64,Y29udmVydGVkIHcuZG9jeA==");

    // A failed conversion skips the one document and gives the converter's reason in the note; the
    // request itself still succeeds.
    auto failed = build_document_message("q", {docx}, {}, no_converter());
    ASSERT_TRUE(failed);
    EXPECT_EQ(prompt_of(*failed), "q\n\n[The following attachments could not be processed and were skipped:\n- w.docx: Failed to convert " +
                                      docx.string() + " to PDF: converter off]");
}

TEST_F(DocumentMessageTest, SpecialFilesAreSkippedWithoutBlocking) {
    auto fifo = dir.path() / "pipe.txt";
    // Opening a FIFO for reading normally waits until a writer opens it. There is no writer here,
    // so an ordinary blocking open would hang the test.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Reading /dev/zero never reaches an end of file, so a reader that followed the link and read
    // to the end would not return.
    fs::create_symlink("/dev/zero", dir.path() / "zero.txt");
    // A link is no user's file (those are canonical), so the device comes as a collected document.
    auto message = build_document_message_with_collected("p", {fifo, dir.text("ok.txt", "fine")}, {{dir.path() / "zero.txt", nullptr}},
                                                         {}, no_converter());
    ASSERT_TRUE(message);
    ASSERT_EQ(message->size(), 2u) << "only the regular file is attached";
    EXPECT_EQ(prompt_of(*message), "p\n\n[The following attachments could not be processed and were skipped:\n"
                                   "- pipe.txt: Failed to read " + fifo.string() + ": not a regular file\n"
                                   "- zero.txt: Failed to read " + (dir.path() / "zero.txt").string() + ": not a regular file]");
}

TEST_F(DocumentMessageTest, CollectedDocumentsThatDoNotFitAreNamedNotFatal) {
    std::vector<fs::path> user;
    // Nine user files leave one free place. The first collected document takes it, and the second
    // would be the eleventh, so it is named in the note.
    for (int i = 0; i < 9; ++i) user.push_back(dir.text("u" + std::to_string(i) + ".txt", "u"));
    std::vector<AgentDocument> collected = {{dir.text("c0.html", "c"), nullptr}, {dir.text("c1.html", "c"), nullptr}};
    auto message = build_document_message_with_collected("p", user, collected, {}, no_converter());
    ASSERT_TRUE(message) << message.error().render();
    EXPECT_EQ(message->size(), 11u);
    EXPECT_EQ(prompt_of(*message),
              "p\n\n[The following attachments could not be processed and were skipped:\n- c1.html: Too many attachments: 11 (maximum 10)]");

    // The user's 40 MiB count toward the total first, and the collected 20 MiB would make 60 MiB.
    // For a collected document this is a skip, where the same sum of user files is an error.
    auto big = build_document_message_with_collected("p", {dir.file("u.png", 40 * kMiB, 0, true)},
                                                     {{dir.file("c.png", 20 * kMiB, 0, true), nullptr}}, {}, no_converter());
    ASSERT_TRUE(big) << big.error().render();
    // Searched for as a part of the note, since u.png is itself over the 20 MiB image limit.
    EXPECT_NE(prompt_of(*big).find("- c.png: Attachments are too large together (maximum 50 MiB)"), std::string::npos);
}

// A collected document that carries its opened file is read through it: replacing the path
// afterwards changes nothing, in each kind's reading (text, Base64, converted document).
TEST_F(DocumentMessageTest, OpenedDocumentsAreReadAsOpened) {
    auto open_then_replace = [&](const std::string& name) {
        const auto path = dir.text(name, "first");
        auto opened = std::make_shared<const files::FileDescriptor>(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
        // An EXPECT, because the ASSERT macros return without a value and cannot be used in a
        // lambda that returns a document.
        EXPECT_GE(opened->get(), 0);
        // Removing the name first makes the next write create a new file, while the descriptor
        // still refers to the old one. Writing into the existing file could change what the
        // descriptor reads.
        fs::remove(path);
        dir.text(name, "other bytes");
        return AgentDocument{path, std::move(opened)};
    };
    std::vector<fs::path> converted;
    // Reads the file at the path it receives, so "pdf of first" can only come out if that path
    // holds the bytes of the opened file.
    PdfConverter converter = [&](const fs::path& p) -> Result<std::string> {
        converted.push_back(p);
        std::ifstream in(p, std::ios::binary);
        return "pdf of " + std::string((std::istreambuf_iterator<char>(in)), {});
    };
    auto message = build_document_message_with_collected(
        "q", {}, {open_then_replace("a.txt"), open_then_replace("b.png"), open_then_replace("c.docx")}, {}, converter);
    ASSERT_TRUE(message) << message.error().render();
    ASSERT_EQ(message->size(), 4u) << message->dump();
    EXPECT_EQ((*message)[1]["text"], "Attached file: a.txt\n\nfirst");
    EXPECT_EQ((*message)[2]["image_url"]["url"], "data:image/png;base64,Zmlyc3Q=");
    EXPECT_EQ((*message)[3]["file"]["filename"], "c.pdf");
    EXPECT_EQ((*message)[3]["file"]["file_data"], "data:application/pdf;base64,cGRmIG9mIGZpcnN0"); // "pdf of first"
    ASSERT_EQ(converted.size(), 1u);
    // The copy keeps the original file name, from which the part's name c.pdf follows; only its
    // directory differs.
    EXPECT_EQ(converted[0].filename(), "c.docx");
    EXPECT_NE(converted[0].parent_path(), dir.path()) << "converted from a private copy";
    // Checked after the message is built. The converter could still read the copy during its call,
    // so it is removed only after the conversion.
    EXPECT_FALSE(fs::exists(converted[0].parent_path())) << "the copy is removed";
}

TEST_F(DocumentMessageTest, OfficeDocumentIsConvertedToPdf) {
    if (::access("/usr/bin/soffice", X_OK) != 0) GTEST_SKIP() << "the office converter is not installed (scripts/setup)";
    const auto source = dir.text("note.txt", "Hello office");
    // The profile and HOME lie in the temporary directory, so the run neither uses nor changes the
    // office settings of the user running the tests.
    const process::Launch make_docx{.program = "/usr/bin/soffice",
                                    .args = {"-env:UserInstallation=file://" + (dir.path() / "profile").string(), "--headless",
                                             "--convert-to", "docx", "--outdir", dir.path().string(), source.string()},
                                    .env = {"PATH=/usr/bin:/bin", "HOME=" + dir.path().string()}};
    ASSERT_TRUE(process::run(make_docx, std::chrono::seconds(120)));
    // No converter is passed, so the function's default one is tested here.
    auto message = build_document_message("read it", {dir.path() / "note.docx"}, {});
    ASSERT_TRUE(message) << message.error().render();
    ASSERT_EQ(message->size(), 2u) << prompt_of(*message);
    EXPECT_EQ((*message)[1]["file"]["filename"], "note.pdf");
    // The bytes "%PDF" fix the first five Base64 characters as JVBER, whatever PDF version follows
    // them.
    EXPECT_TRUE((*message)[1]["file"]["file_data"].get<std::string>().starts_with("data:application/pdf;base64,JVBER"));
}

TEST(AttachmentTotalTest, SaturatesAndChangesOnlyOnSuccess) {
    std::uint64_t total = 50ull * kMiB - 1;
    // One byte under the limit plus one gives exactly 50 MiB, which is still accepted.
    EXPECT_TRUE(add_to_attachment_total(total, 1));
    EXPECT_EQ(total, 50ull * kMiB);
    auto over = add_to_attachment_total(total, 1);
    ASSERT_FALSE(over);
    // The text is the same as for a whole request that is too large, but the code is 4627 where
    // build_document_message gives 4626.
    EXPECT_EQ(types::record_of(over.error()), (types::Error{4627, "Attachments are too large together (maximum 50 MiB)"}));
    EXPECT_EQ(total, 50ull * kMiB);
    // A plain 64-bit sum would wrap around to the total less one, 50 MiB - 1, and pass the limit.
    // The addition has to notice the overflow.
    EXPECT_FALSE(add_to_attachment_total(total, UINT64_MAX));
}

TEST(DocumentStateTest, PathsOnceInFirstOrderAndTakenOnce) {
    AgentToolContext context{.app = framework::AppHandle(nullptr), .documents = std::make_shared<AgentDocumentState>()};
    ASSERT_TRUE(load_agent_document(context, "/a/b.html"));
    ASSERT_TRUE(load_agent_document(context, "/a/c.html"));
    // Equal to the first path, since std::filesystem compares paths by element and a doubled slash
    // adds none. Loading it again succeeds but queues nothing.
    ASSERT_TRUE(load_agent_document(context, "/a//b.html"));
    std::vector<fs::path> taken;
    auto documents = take_agent_documents(context);
    ASSERT_TRUE(documents);
    for (const auto& document : *documents) taken.push_back(document.path);
    EXPECT_EQ(taken, (std::vector<fs::path>{"/a/b.html", "/a/c.html"}));
    // The first take emptied the queue, so a second one succeeds with no documents.
    EXPECT_TRUE(take_agent_documents(context)->empty());
    // The answer is the name of the attached file; "/" has no file name, so the fallback
    // "page.html" is given.
    EXPECT_EQ(*attach_document(context, "/"), "page.html");

    merivane::testing::LogCapture log;
    // No document state is set here. The caller gets a general error with code 506, and the exact
    // cause goes only to the log, which has to be captured before the call.
    AgentToolContext broken{.app = framework::AppHandle(nullptr)};
    auto attached = attach_document(broken, "/x/y.html");
    ASSERT_FALSE(attached);
    EXPECT_EQ(types::record_of(attached.error()), (types::Error{506, "The page could not be attached to the request"}));
    EXPECT_TRUE(log.contains("[attach_document] failed to queue page attachment: Agent document state is unavailable"));
}

} // namespace
} // namespace merivane::agent
