/*
 * Checks how an Error carries text, code and mark through layers of context, and how a Result
 * passes it up the call chain. Three small helpers form that chain: the innermost fails, the
 * middle one hands the failure on with TRY, and the outer one wraps it with a message. The Error
 * tests build nested errors by hand and compare the rendered line, the code and the mark that can
 * still be found from outside.
 */
#include <gtest/gtest.h>

#include "support/error.hpp"
#include "support/result.hpp"

namespace merivane {
namespace {

Result<int> parse_positive(int v) {
    if (v <= 0) return fail("not positive");
    return v;
}

Result<int> doubled(int v) {
    // On failure TRY returns the error from this function at once, so the doubling below runs with
    // a positive number.
    int x = TRY(parse_positive(v));
    return x * 2;
}

Result<> chained(int v) {
    auto r = doubled(v);
    if (!r) return fail(Error::wrap("failed to double", r.error()));
    return {};
}

TEST(Error, RendersMessageThenEachCause) {
    Error inner("disk full");
    Error mid = Error::wrap("cannot write state", inner);
    Error outer = Error::wrap("failed to open embedded DB at /tmp/x", mid);
    EXPECT_EQ(outer.render(), "failed to open embedded DB at /tmp/x: cannot write state: disk full");
    EXPECT_EQ(fmt::format("[db] {}", outer), "[db] failed to open embedded DB at /tmp/x: cannot write state: disk full");
    EXPECT_EQ(inner.render(), "disk full");
}

// find_mark is expected to answer the address of this very object, so a mark needs static storage
// and outlives the errors that name it.
constexpr ErrorMark kDiskFull{"disk full"};
constexpr ErrorMark kOther{"other"};

// The kind travels as data through the layers that add context; the text stays the text.
TEST(Error, KindsAreDataThatContextKeeps) {
    Error coded = Error::wrap("cannot save", Error::marked(kDiskFull, Error::coded(507, "no space")));
    EXPECT_EQ(coded.code(), 507);
    EXPECT_TRUE(coded.has_mark(kDiskFull));
    EXPECT_FALSE(coded.has_mark(kOther));
    EXPECT_EQ(coded.find_mark(), &kDiskFull);
    // The mark's own text, "disk full", does not show up in the rendered message.
    EXPECT_EQ(coded.render(), "cannot save: no space");
    Error over = Error::coded(603, "Clipboard operation failed", Error::coded(5, "denied"));
    // With a code on both levels the outer one answers: 603 hides the 5 of its cause.
    EXPECT_EQ(over.code(), 603);
    EXPECT_EQ(over.render(), "Clipboard operation failed: denied");

    Error outer = Error::coded(400, "refused");
    EXPECT_EQ(Error::wrap("x", Error::coded(1, "inner")).code(), 1);
    EXPECT_EQ(outer.code(), 400);
    EXPECT_FALSE(Error("plain").code().has_value());
    EXPECT_EQ(Error("plain").find_mark(), nullptr);
}

// A step and its clean-up failing together: both texts, in order, each with its causes; the kind
// is the first failure's, and context added outside keeps both.
TEST(Error, JoinedRendersBothFailuresWithTheFirstOnesKind) {
    Error both = Error::joined(Error::wrap("failed to kill", Error::marked(kDiskFull, Error::coded(5, "denied"))),
                               Error::wrap("failed to inspect it afterward", Error::coded(9, "gone")));
    EXPECT_EQ(both.render(), "failed to kill: denied; failed to inspect it afterward: gone");
    EXPECT_EQ(both.code(), 5);
    EXPECT_TRUE(both.has_mark(kDiskFull));
    Error outer = Error::wrap("failed to log out", both);
    EXPECT_EQ(outer.render(), "failed to log out: failed to kill: denied; failed to inspect it afterward: gone");
    EXPECT_EQ(fmt::format("{}", Error::joined(Error("a"), Error("b"))), "a; b");
    // The second failure's code is not borrowed, even when the first has none.
    EXPECT_FALSE(Error::joined(Error("a"), Error::coded(3, "b")).code().has_value());
}

TEST(Result, TryPropagatesErrorAndYieldsValue) {
    EXPECT_EQ(doubled(21).value(), 42);
    auto bad = doubled(-1);
    ASSERT_FALSE(bad.has_value());
    EXPECT_EQ(bad.error().render(), "not positive");
    EXPECT_EQ(chained(0).error().render(), "failed to double: not positive");
    EXPECT_TRUE(chained(3).has_value());
}

TEST(Result, MustPanicsOnFailure) {
    EXPECT_EQ(MUST(parse_positive(5)), 5);
    EXPECT_THROW(MUST(parse_positive(0)), Panic);
}

} // namespace
} // namespace merivane
