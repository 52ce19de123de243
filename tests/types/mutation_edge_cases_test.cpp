#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "types/agent/agent_records.hpp"
#include "types/args/execute_mutation_input.hpp"
#include "types/canvas_clipboard/canvas_clipboard_command_records.hpp"
#include "types/canvas_clipboard/canvas_clipboard_events.hpp"

// Edge cases of the mutation arguments, one table per area, each read through the whole input:
// `obj` sends the arguments in the object form, where they are set aside until the name is known;
// `arr` sends [name, args], where they are read directly.
namespace merivane::types::args {
namespace edge_cases {

std::string obj(std::string_view name, std::string_view args) {
    return R"({"args":)" + std::string(args) + R"(,"name":")" + std::string(name) + "\"}";
}
std::string arr(std::string_view name, std::string_view args) {
    return R"([")" + std::string(name) + "\"," + std::string(args) + "]";
}

struct Case {
    std::string input;
    std::string expected;
};
void PrintTo(const Case& c, std::ostream* os) { *os << c.input; }

std::string outcome(std::string_view text) {
    auto v = wire::parse_value(text);
    if (!v) return "unparsable: " + v.error().message();
    auto r = wire::read<ExecuteMutationInput>(*v);
    return r ? std::string("ok") : r.error().message();
}

class MutationEdgeCase : public ::testing::TestWithParam<Case> {};
TEST_P(MutationEdgeCase, GivesTheExactOutcome) { EXPECT_EQ(outcome(GetParam().input), GetParam().expected); }

const std::string kAppCreate = R"("id":"a","contextId":"c","name":"n","positionX":1,"positionY":2,"url":"u")";
std::string app_create(std::string_view more = {}) {
    return obj("canvasApp.create", "{" + kAppCreate + (more.empty() ? "" : ",") + std::string(more) + "}");
}
const std::string kAppCreateKeys =
    "one of `id`, `contextId`, `name`, `icon`, `visibleOnCanvas`, `isAttached`, `positionX`, `positionY`, `scale`, "
    "`url`, `scrollX`, `scrollY`, `fileSource`, `filePath`, `lastActivatedAt`, `appType`";

// The shared rules of reading a record, shown on the largest one.
INSTANTIATE_TEST_SUITE_P(
    RecordReadingRules, MutationEdgeCase,
    ::testing::ValuesIn(std::vector<Case>{
        Case{app_create(), "ok"},
        Case{app_create(R"("scale":3)"), "ok"},
        Case{obj("canvasApp.create", R"({"id":"a","contextId":"c","name":"n","positionX":true,"positionY":2,"url":"u"})"),
             "invalid type: boolean `true`, expected f64"},
        Case{obj("canvasApp.create", R"({"id":"a","contextId":"c","name":"n","positionX":null,"positionY":2,"url":"u"})"),
             "invalid type: null, expected f64"},
        Case{obj("canvasApp.create", R"({"id":"a","contextId":"c","name":"","positionX":1,"positionY":2,"url":"u"})"), "ok"},
        Case{obj("canvasApp.create", R"({"id":"a","contextId":"c","name":7,"positionX":1,"positionY":2,"url":"u"})"),
             "invalid type: integer `7`, expected a string"},
        Case{app_create(R"("visibleOnCanvas":null)"), "invalid type: null, expected a boolean"},
        Case{app_create(R"("icon":null)"), "ok"},
        Case{app_create(R"("appType":"file")"), "ok"},
        Case{app_create(R"("appType":{"file":null})"), "ok"},
        Case{app_create(R"("appType":{"file":{}})"), "ok"},
        Case{app_create(R"("appType":"File")"), "unknown variant `File`, expected `webview` or `file`"},
        Case{app_create(R"("appType":{"file":null,"webview":null})"), "invalid value: map, expected map with a single key"},
        Case{app_create(R"("appType":{"file":1})"), "invalid type: integer `1`, expected unit"},
        Case{app_create(R"("appType":1)"), "invalid type: integer `1`, expected string or map"},
        Case{app_create(R"("Id":"b")"), "unknown field `Id`, expected " + kAppCreateKeys},
        // The first failure in key order wins.
        Case{app_create(R"("zoom":1,"appType":7)"), "invalid type: integer `7`, expected string or map"},
        Case{obj("canvasApp.create", "[]"), "invalid length 0, expected struct CanvasAppCreateArgs with 16 elements"},
        Case{obj("canvasApp.create", R"(["a","c","n",null,true,false,1,2,1,"u"])"), "ok"},
        Case{obj("canvasApp.create", R"(["a","c","n",null,true,false,1,2])"),
             "invalid length 9, expected struct CanvasAppCreateArgs with 16 elements"},
        Case{obj("canvasApp.create", R"(["a","c","n",null,true,false,1,2,1,"u",0,0,"os","p","t","file",0])"),
             "invalid length 17, expected 16 elements in sequence"},
        Case{obj("canvasApp.create", "null"), "invalid type: null, expected struct CanvasAppCreateArgs"},
        Case{obj("canvasApp.create", "{}"), "missing field `id`"},
        Case{obj("canvasApp.create", R"({"id":"a","contextId":"c","name":"n","positionX":1})"), "missing field `positionY`"}}));

INSTANTIATE_TEST_SUITE_P(
    CanvasItemArgs, MutationEdgeCase,
    ::testing::ValuesIn(std::vector<Case>{
        Case{obj("canvasApp.update", R"({"id":"x"})"), "ok"},
        Case{obj("canvasApp.update", R"({"id":"x","icon":null})"), "ok"},
        Case{obj("canvasApp.update", R"({"id":"x","name":null})"), "invalid type: null, expected a string"},
        Case{obj("canvasApp.update", R"({"id":"x","contextId":"c"})"),
             "unknown field `contextId`, expected one of `id`, `name`, `icon`, `visibleOnCanvas`, `isAttached`, "
             "`positionX`, `positionY`, `scale`, `url`, `scrollX`, `scrollY`, `fileSource`, `filePath`"},
        Case{obj("canvasApp.update", R"({"id":"x","scale":null})"), "invalid type: null, expected f64"},
        Case{app_create(R"("fileSource":"OS")"), "unknown variant `OS`, expected one of `context`, `os`, `absolute`"},
        Case{app_create(R"("fileSource":"folder")"), "unknown variant `folder`, expected one of `context`, `os`, `absolute`"},
        Case{app_create(R"("fileSource":{"os":null})"), "ok"},
        Case{app_create(R"("fileSource":null)"), "ok"},
        Case{app_create(R"("appType":null)"), "invalid type: null, expected string or map"},
        Case{app_create(R"("appType":"WebView")"), "unknown variant `WebView`, expected `webview` or `file`"},
        Case{app_create(R"("lastActivatedAt":null)"), "invalid type: null, expected a string"},
        Case{app_create(R"("url":5,"appType":5)"), "invalid type: integer `5`, expected string or map"},
        Case{obj("canvasNote.create", R"({"id":"n","contextId":"c","positionX":1,"positionY":2,"color":16711680})"), "ok"},
        Case{obj("canvasNote.create", R"({"id":"n","contextId":"c","positionX":1,"positionY":2,"color":"#ff0000"})"), "ok"},
        Case{obj("canvasNote.create", R"({"id":"n","contextId":"c","positionX":1,"positionY":2,"color":true})"),
             "data did not match any variant of untagged enum CanvasNoteColorInput"},
        Case{obj("canvasNote.create", R"({"id":"n","contextId":"c","positionX":1,"positionY":2,"color":null})"), "ok"},
        Case{obj("canvasNote.create", R"({"id":"n","contextId":"c","positionX":1,"positionY":2,"scale":null})"),
             "invalid type: null, expected f64"},
        Case{obj("canvasNote.create", R"({"id":"n","contextId":"c","positionX":1})"), "missing field `positionY`"},
        Case{obj("canvasNote.update", R"({"id":"n","content":null})"), "invalid type: null, expected a string"},
        Case{obj("canvasNote.update", R"({"id":"n","content":""})"), "ok"},
        Case{obj("canvasNote.update", R"({"id":"n","color":3})"), "ok"},
        Case{obj("canvasNote.update", R"({"id":"n","colors":3})"),
             "unknown field `colors`, expected one of `id`, `color`, `content`"},
        Case{obj("canvasNote.update", R"({"id":"n","color":"c","content":"t","pinned":true})"),
             "unknown field `pinned`, expected one of `id`, `color`, `content`"},
        Case{obj("canvasFile.create", R"({"id":"f","contextId":"c","fileSource":"os","filePath":"p","name":"n","isDirectory":false,"positionX":1,"positionY":2})"),
             "missing field `scale`"},
        Case{obj("canvasFile.create", R"({"id":"f","contextId":"c","fileSource":"os","filePath":"p","name":"n","isDirectory":false,"positionX":"10","positionY":2,"scale":1})"),
             "invalid type: string \"10\", expected f64"},
        Case{obj("canvasFile.create", R"({"id":"f","contextId":"c","fileSource":{"os":null},"filePath":"p","name":"n","isDirectory":false,"positionX":1,"positionY":2,"scale":0})"),
             "ok"},
        Case{obj("canvasFile.create", R"(["f","c","os","p","n",false,1,2])"),
             "invalid length 8, expected struct CanvasFileCreateArgs with 9 elements"},
        Case{obj("canvasFile.updateReference", R"({"id":"f"})"), "ok"},
        Case{obj("canvasFile.updateReference", R"({"id":"f","isDirectory":null})"), "invalid type: null, expected a boolean"},
        Case{obj("canvasFile.updateReference", R"({"id":"f","fileSource":null})"), "invalid type: null, expected string or map"},
        Case{obj("canvasFile.updatePosition", R"({"id":"f","positionX":1})"), "missing field `positionY`"},
        Case{obj("canvasFile.updatePosition", R"({"id":"f","positionX":1,"positionY":2,"scale":1})"),
             "unknown field `scale`, expected one of `id`, `positionX`, `positionY`"},
        Case{obj("canvasApp.updateRect", R"(["r",10])"), "ok"},
        Case{obj("canvasApp.updateRect", R"(["r",10,null])"), "invalid type: null, expected f64"},
        Case{obj("canvasNote.updateRect", R"({"id":"r","positionY":true})"), "invalid type: boolean `true`, expected f64"},
        Case{obj("canvasSplit.updateRect", R"({"id":"r","x":1})"),
             "unknown field `x`, expected one of `id`, `positionX`, `positionY`, `scale`"},
        Case{obj("canvasSplit.updateRect", "5"), "invalid type: integer `5`, expected struct RectUpdateArgs"},
        Case{obj("canvasAppUsage.record", R"({"appId":"a"})"), "unknown field `appId`, expected `canvasAppId`"},
        Case{obj("stage.upsert", R"({"id":"s","relativeX":0,"relativeY":0,"scale":2})"), "ok"},
        Case{obj("stage.upsert", R"({"id":"s","relativeX":0,"relativeY":0,"scale":"2"})"),
             "invalid type: string \"2\", expected f64"},
        Case{obj("stage.upsert", R"({"scale":1,"id":5,"relativeX":0,"relativeY":0})"),
             "invalid type: integer `5`, expected a string"},
        Case{obj("canvasApp.remove", R"({"id":"a","kind":"app"})"), "unknown field `kind`, expected `id`"},
        Case{obj("canvasNote.remove", R"(["a"])"), "ok"},
        Case{obj("canvasFile.remove", "[]"), "invalid length 0, expected struct CanvasObjectRemoveArgs with 1 element"},
        Case{obj("canvasSplit.remove", R"(["a","b"])"), "invalid length 2, expected 1 element in sequence"}}));

std::string group_update(std::string_view members) {
    return obj("canvasGroup.update",
               R"({"contextId":"c","createGroups":[],"deleteGroupIds":[],"members":)" + std::string(members) + "}");
}

INSTANTIATE_TEST_SUITE_P(
    GroupSplitAndRuntimeArgs, MutationEdgeCase,
    ::testing::ValuesIn(std::vector<Case>{
        Case{group_update(R"([{"member":{"kind":"note","id":"n"}}])"), "ok"},
        Case{group_update(R"([{"member":["note","n"]}])"), "ok"},
        Case{group_update(R"([{"member":{"kind":{"note":null},"id":"n"}}])"), "ok"},
        Case{group_update(R"([{"member":{"kind":"Note","id":"n"}}])"),
             "unknown variant `Note`, expected one of `app`, `split`, `file`, `note`"},
        Case{group_update(R"([{"member":{"kind":1,"id":"n"}}])"), "invalid type: integer `1`, expected string or map"},
        Case{group_update(R"([{"member":{}}])"), "missing field `kind`"},
        Case{group_update(R"([{"member":{"kind":"app"}}])"), "missing field `id`"},
        Case{group_update(R"([{"member":{"kind":"app","id":"a","extra":1}}])"), "unknown field `extra`, expected `kind` or `id`"},
        Case{group_update(R"([[["note","n"],null,null]])"), "ok"},
        Case{group_update(R"([[["note","n"],null,null,null]])"), "ok"},
        Case{group_update(R"([[["note","n"],null]])"),
             "invalid length 2, expected struct CanvasGroupMemberPatchArgs with 5 elements"},
        Case{group_update(R"([{"member":["note","n"],"position":null,"scale":null}])"), "ok"},
        Case{group_update(R"([{"member":["note","n"],"position":[10,20]}])"), "ok"},
        Case{group_update(R"([{"member":["note","n"],"position":true}])"),
             "invalid type: boolean `true`, expected struct CanvasGroupPositionArgs"},
        Case{group_update(R"([{"member":["note","n"],"position":{"positionX":null,"positionY":1}}])"),
             "invalid type: null, expected f64"},
        Case{group_update(R"([{"member":null}])"), "invalid type: null, expected struct CanvasGroupMemberRef"},
        Case{group_update(R"([[7,null,null]])"), "invalid type: integer `7`, expected struct CanvasGroupMemberRef"},
        // Keys are met in ascending order: "expectedGroupId" and "groupId" before "member".
        Case{group_update(R"([{"member":null,"expectedGroupId":5}])"), "invalid type: integer `5`, expected a string"},
        Case{group_update(R"([{"member":7,"groupId":5}])"), "invalid type: integer `5`, expected a string"},
        Case{group_update(R"([{"member":["note","n"],"extra":1}])"),
             "unknown field `extra`, expected one of `member`, `expectedGroupId`, `groupId`, `position`, `scale`"},
        Case{group_update(R"([{"member":["note","n"],"groupId":1},{"member":7}])"), "invalid type: integer `1`, expected a string"},
        Case{obj("canvasGroup.update", R"({"contextId":"c","deleteGroupIds":[],"members":[]})"), "missing field `createGroups`"},
        Case{obj("canvasGroup.update", R"({"contextId":"c","createGroups":null,"deleteGroupIds":[],"members":[]})"),
             "invalid type: null, expected a sequence"},
        Case{obj("canvasGroup.update", R"({"contextId":"c","createGroups":[],"deleteGroupIds":[1],"members":[]})"),
             "invalid type: integer `1`, expected a string"},
        Case{obj("canvasGroup.update", R"({"contextId":"c","createGroups":[{"id":"g","color":null}],"deleteGroupIds":[],"members":[]})"),
             "invalid type: null, expected a string"},
        Case{obj("canvasGroup.update", R"({"contextId":"c","createGroups":[{"id":"g","color":"red"}],"deleteGroupIds":["g","g"],"members":[]})"),
             "ok"},
        Case{obj("canvasGroup.dissolve", "null"), "invalid type: null, expected struct CanvasGroupDissolveArgs"},
        Case{obj("canvasGroup.dissolve", R"(["g"])"), "ok"},
        Case{obj("canvasGroup.dissolve", "[]"), "invalid length 0, expected struct CanvasGroupDissolveArgs with 1 element"},
        Case{obj("canvasGroup.dissolve", R"({"groupId":"g","extra":1})"), "unknown field `extra`, expected `groupId`"},
        Case{obj("canvasSplit.create", R"({"id":"s","contextId":"c","positionX":1,"positionY":2,"leftAppId":"l","rightAppId":"r"})"), "ok"},
        Case{obj("canvasSplit.create", R"({"id":"s","contextId":"c","positionX":1,"positionY":2,"scale":2,"leftAppId":"l","rightAppId":"r"})"), "ok"},
        Case{obj("canvasSplit.create", R"({"id":"s","contextId":"c","positionX":1,"positionY":2,"scale":null,"leftAppId":"l","rightAppId":"r"})"),
             "invalid type: null, expected f64"},
        Case{obj("canvasSplit.create", R"({"id":"s","contextId":"c","positionX":null,"positionY":2,"leftAppId":"l","rightAppId":"r"})"),
             "invalid type: null, expected f64"},
        Case{obj("canvasSplit.create", R"(["s","c",1,2])"), "invalid length 5, expected struct CanvasSplitCreateArgs with 7 elements"},
        Case{arr("canvasSplit.create", R"(["s","c",1,2])"), "invalid length 5, expected struct CanvasSplitCreateArgs with 7 elements"},
        Case{arr("canvasSplit.create", R"(["s","c",1,2,null])"), "invalid type: null, expected f64"},
        Case{obj("splitscreen.createAndActivateSplit", R"({"contextId":"c","splitId":"s","sourceAppId":"a","leftAppId":"l","rightAppId":"r","placement":[100,200,1]})"), "ok"},
        Case{obj("splitscreen.createAndActivateSplit", R"({"contextId":"c","splitId":"s","sourceAppId":"a","leftAppId":"l","rightAppId":"r"})"),
             "missing field `placement`"},
        Case{obj("splitscreen.createAndActivateSplit", R"({"contextId":"c","sourceAppId":"a","leftAppId":"l","placement":[1,2,3]})"),
             "missing field `splitId`"},
        Case{obj("splitscreen.createAndActivateSplit", R"({"contextId":"c","splitId":"s","sourceAppId":"a","leftAppId":"l","rightAppId":"r","placement":null})"),
             "invalid type: null, expected struct SplitPlacementArgs"},
        Case{obj("splitscreen.createAndActivateSplit", R"({"contextId":"c","splitId":"s","sourceAppId":"a","leftAppId":"l","rightAppId":"r","placement":{"x":1,"scale":1}})"),
             "missing field `y`"},
        Case{obj("splitscreen.createAndActivateSplit", R"({"contextId":"c","splitId":"s","sourceAppId":"a","leftAppId":"l","rightAppId":"r","placement":{"x":1,"y":1,"scale":1,"width":1}})"),
             "unknown field `width`, expected one of `x`, `y`, `scale`"},
        Case{obj("splitscreen.replaceActiveMember", R"({"contextId":"c","splitId":"s","expectedLeftAppId":"l","expectedRightAppId":"r","outgoingAppId":"a","incomingAppId":"a"})"), "ok"},
        Case{obj("splitscreen.closeMember", "{}"), "missing field `contextId`"},
        Case{obj("splitscreen.destroyRelation", R"({"contextId":"c","splitId":"s","extra":1})"),
             "unknown field `extra`, expected `contextId` or `splitId`"},
        Case{obj("splitscreen.destroyRelation", R"({"contextId":"c","splitid":"s"})"),
             "unknown field `splitid`, expected `contextId` or `splitId`"},
        Case{obj("contextRuntime.activateSplit", R"({"contextId":"c","splitId":"s"})"), "missing field `leftAppId`"},
        Case{obj("contextRuntime.activateSolo", R"({"contextId":"c","appId":"a","side":"center"})"),
             "unknown variant `center`, expected one of `fullscreen`, `left`, `right`"},
        Case{obj("contextRuntime.activateSolo", R"({"contextId":"c","appId":"a","side":"Fullscreen"})"),
             "unknown variant `Fullscreen`, expected one of `fullscreen`, `left`, `right`"},
        Case{obj("contextRuntime.activateSolo", R"({"contextId":"c","appId":"a","side":{"left":{}}})"), "ok"},
        Case{obj("contextRuntime.activateSolo", R"({"contextId":"c","appId":"a","side":null})"),
             "invalid type: null, expected string or map"},
        Case{obj("contextRuntime.activateSolo", R"({"contextId":"c","appId":"a"})"), "missing field `side`"},
        Case{obj("contextRuntime.setNotificationsMuted", R"({"contextId":"c","muted":1})"),
             "invalid type: integer `1`, expected a boolean"},
        Case{obj("contextRuntime.setNotificationsMuted", R"({"contextId":"c","muted":"yes"})"),
             "invalid type: string \"yes\", expected a boolean"},
        Case{obj("contextRuntime.setNotificationsMuted", "{}"), "missing field `contextId`"}}));

INSTANTIATE_TEST_SUITE_P(
    FileBrowserArgs, MutationEdgeCase,
    ::testing::ValuesIn(std::vector<Case>{
        Case{obj("fileBrowser.navigationUpsert", R"({"contextId":"c","osRootKind":"home","osPath":"p","contextRootKind":"link","contextPath":"q"})"), "ok"},
        Case{obj("fileBrowser.navigationUpsert", R"({"contextId":"c","osRootKind":"home","osPath":"p","contextRootKind":"link","contextPath":"q","contextLinkId":null})"), "ok"},
        Case{obj("fileBrowser.navigationUpsert", R"({"contextId":"c","osRootKind":"home","osPath":"p","contextRootKind":"link","contextPath":"q","contextLinkId":5})"),
             "invalid type: integer `5`, expected a string"},
        Case{obj("fileBrowser.navigationUpsert", R"({"contextId":"c","osRootKind":"Home","osPath":"p","contextRootKind":"link","contextPath":"q"})"),
             "unknown variant `Home`, expected `home` or `absolute`"},
        Case{obj("fileBrowser.navigationUpsert", R"(["c","home","p","context","q"])"),
             "invalid length 5, expected struct FileBrowserNavigationUpsertArgs with 6 elements"},
        Case{obj("fileBrowser.navigationUpsert", R"(["c","home","p","context","q",null])"), "ok"},
        Case{obj("fileBrowser.linkRemove", R"({"id":"l","contextId":"c","displayName":"d"})"),
             "unknown field `displayName`, expected `id` or `contextId`"},
        Case{obj("fileBrowser.trashMarkTrashed", R"({"id":"l","contextId":"c","extra":1})"),
             "unknown field `extra`, expected `id` or `contextId`"},
        Case{obj("fileBrowser.linkCreate", R"({"contextId":"c","targetRootKind":"home","targetPath":"t"})"), "missing field `id`"},
        Case{obj("fileBrowser.linkCreate", R"({"id":"l","contextId":"c","targetRootKind":"context","targetPath":"t","displayName":"d"})"),
             "unknown variant `context`, expected `home` or `absolute`"},
        Case{obj("fileBrowser.linkCreate", R"({"id":"l","contextId":"c","targetRootKind":1,"targetPath":"t","displayName":"d"})"),
             "invalid type: integer `1`, expected string or map"},
        Case{obj("fileBrowser.linkCreate", R"({"id":"l","contextId":"c","targetRootKind":"home","targetPath":"","displayName":""})"), "ok"},
        // With an unknown key and a bad value, the entry whose key sorts first is reported.
        Case{obj("fileBrowser.linkRename", R"({"aaa":1,"id":"l","contextId":5,"displayName":"d"})"),
             "unknown field `aaa`, expected one of `id`, `contextId`, `displayName`"},
        Case{obj("fileBrowser.linkRename", R"({"zzz":1,"id":"l","contextId":5,"displayName":"d"})"),
             "invalid type: integer `5`, expected a string"},
        Case{obj("fileBrowser.linkRename", R"({"id":"l","contextId":"c","displayname":"d"})"),
             "unknown field `displayname`, expected one of `id`, `contextId`, `displayName`"},
        Case{obj("fileBrowser.linkRename", R"({"id":"l","contextId":"","displayName":"d"})"), "ok"},
        Case{obj("fileBrowser.trashRename", "{}"), "missing field `id`"},
        Case{obj("fileBrowser.trashRename", R"({"id":"t","contextId":"c"})"), "missing field `expectedTrashName`"},
        Case{obj("fileBrowser.sortPreferenceUpsert", R"({"folderKey":"k","column":"Name","direction":"asc"})"),
             "unknown variant `Name`, expected one of `name`, `type`, `modified`"},
        Case{obj("fileBrowser.sortPreferenceUpsert", R"({"folderKey":"k","column":"type","direction":{"desc":null}})"), "ok"},
        Case{obj("fileBrowser.sortPreferenceUpsert", R"({"folderKey":"k","column":"size","direction":"asc"})"),
             "unknown variant `size`, expected one of `name`, `type`, `modified`"},
        Case{obj("fileBrowser.sortPreferenceUpsert", R"({"folderKey":"k","column":"name","direction":"ASC"})"),
             "unknown variant `ASC`, expected `asc` or `desc`"},
        Case{obj("fileBrowser.sortPreferenceUpsert", R"({"folderKey":"k","column":{"name":null,"type":null},"direction":"asc"})"),
             "invalid value: map, expected map with a single key"},
        Case{obj("fileBrowser.trashRemove", R"({"id":"t","contextId":"c","expectedState":{"trashed":5}})"),
             "invalid type: integer `5`, expected unit"},
        Case{obj("fileBrowser.trashRemove", R"({"id":"t","contextId":"c","expectedState":null})"),
             "invalid type: null, expected string or map"},
        Case{obj("fileBrowser.sortPreferenceRemove", R"({"folderKey":"k","column":"name"})"),
             "unknown field `column`, expected `folderKey`"},
        Case{obj("fileBrowser.navigationReset", R"({"contextId":"c"})"), "ok"}}));

INSTANTIATE_TEST_SUITE_P(
    ContextProfileTutorialConsentAndSearchArgs, MutationEdgeCase,
    ::testing::ValuesIn(std::vector<Case>{
        Case{obj("tutorial.reset", "{}"), "missing field `expectedOwnerId`"},
        Case{obj("tutorial.reset", R"({"expectedOwnerId":null})"), "ok"},
        Case{obj("tutorial.reset", "[null]"), "ok"},
        Case{obj("tutorial.reset", R"({"expectedOwnerId":5})"), "invalid type: integer `5`, expected a string"},
        Case{obj("statisticsConsent.set", R"({"granted":true})"), "missing field `expectedOwnerId`"},
        Case{obj("statisticsConsent.set", R"({"expectedOwnerId":null,"granted":"yes"})"),
             "invalid type: string \"yes\", expected a boolean"},
        Case{obj("statisticsConsent.set", R"({"expectedOwnerId":"u","granted":true,"extra":1})"),
             "unknown field `extra`, expected `expectedOwnerId` or `granted`"},
        Case{obj("context.create", R"({"id":"c","title":"t","color":"k"})"), "ok"},
        Case{obj("context.create", R"({"id":"c","title":"t","color":"k","description":null})"), "invalid type: null, expected a string"},
        Case{obj("context.create", R"({"id":"c","title":"t","color":"k","archived":null})"), "invalid type: null, expected a boolean"},
        Case{obj("context.create", R"({"id":"c"})"), "missing field `title`"},
        Case{obj("context.create", R"(["c","t","k"])"), "ok"},
        Case{obj("context.create", R"(["c","t"])"), "invalid length 2, expected struct ContextCreateArgs with 6 elements"},
        Case{obj("context.create", R"(["c","t","k","d",false,"p",1])"), "invalid length 7, expected 6 elements in sequence"},
        Case{obj("context.create", R"(["c","t","k","d","x"])"), "invalid type: string \"x\", expected a boolean"},
        Case{obj("context.create", R"(["c","t","k",null])"), "invalid type: null, expected a string"},
        Case{obj("context.update", R"(["c","t","d"])"), "ok"},
        Case{obj("context.update", R"({"id":"c"})"), "ok"},
        Case{obj("context.update", R"({"title":"t"})"), "missing field `id`"},
        Case{obj("context.update", R"({"id":"c","description":null})"), "invalid type: null, expected a string"},
        Case{obj("context.update", "[]"), "invalid length 0, expected struct ContextUpdateArgs with 4 elements"},
        Case{obj("context.switchActive", "{}"), "missing field `fromContextId`"},
        Case{obj("context.switchActive", R"({"fromContextId":"a"})"), "missing field `toContextId`"},
        Case{obj("context.switchActive", R"({"contextId":"a"})"),
             "unknown field `contextId`, expected `fromContextId` or `toContextId`"},
        Case{obj("context.leaveContext", "{}"), "missing field `contextId`"},
        Case{obj("contextRuntime.clearActive", R"({"contextId":"c","id":"i"})"), "unknown field `id`, expected `contextId`"},
        Case{obj("fileBrowser.navigationReset", R"({"ContextId":"c"})"), "unknown field `ContextId`, expected `contextId`"},
        Case{obj("tutorial.completeSteps", R"({"expectedOwnerId":null,"steps":[{"stepKey":"s","revision":2147483647}]})"), "ok"},
        Case{obj("tutorial.completeSteps", R"({"expectedOwnerId":null,"steps":[{"stepKey":"s","revision":2147483648}]})"),
             "invalid value: integer `2147483648`, expected i32"},
        Case{obj("tutorial.completeSteps", R"({"expectedOwnerId":null,"steps":[{"stepKey":"s","revision":3.0}]})"),
             "invalid type: floating point `3.0`, expected i32"},
        Case{obj("tutorial.completeSteps", R"({"expectedOwnerId":null,"steps":[{"stepKey":"s","revision":-1}]})"), "ok"},
        Case{obj("tutorial.completeSteps", R"({"expectedOwnerId":null,"steps":[]})"), "ok"},
        Case{obj("tutorial.completeSteps", R"({"expectedOwnerId":null,"steps":null})"), "invalid type: null, expected a sequence"},
        Case{obj("tutorial.completeSteps", R"({"expectedOwnerId":null,"steps":{"stepKey":"s","revision":1}})"),
             "invalid type: map, expected a sequence"},
        Case{obj("tutorial.completeSteps", R"({"expectedOwnerId":null,"steps":[{"stepKey":"a","revision":1},{"stepKey":"b","revision":1.0}]})"),
             "invalid type: floating point `1.0`, expected i32"},
        Case{obj("tutorial.completeSteps", R"({"expectedOwnerId":null,"steps":[{"revision":3,"stepKey":"a","done":true}]})"),
             "unknown field `done`, expected `stepKey` or `revision`"},
        Case{obj("tutorial.completeSteps", R"({"expectedOwnerId":null,"steps":[["a",3]]})"), "ok"},
        Case{obj("cefProfile.create", R"({"id":"p","Name":"n"})"), "unknown field `Name`, expected `id` or `name`"},
        Case{obj("cefProfile.update", R"({"name":"n"})"), "missing field `id`"},
        Case{obj("cefProfile.update", R"({"id":"p","name":"n","isDefault":true})"),
             "unknown field `isDefault`, expected `id` or `name`"},
        Case{obj("context.remove", R"({"id":""})"), "ok"},
        Case{obj("context.archive", R"({"id":42})"), "invalid type: integer `42`, expected a string"},
        Case{obj("context.unarchive", R"([1,2])"), "invalid type: integer `1`, expected a string"},
        Case{obj("cefProfile.setDefault", R"(["a","b"])"), "invalid length 2, expected 1 element in sequence"},
        Case{obj("llmProvider.remove", R"({"id":"c-1","force":true})"), "unknown field `force`, expected `id`"},
        Case{obj("imageCache.remove", R"("c-1")"), "invalid type: string \"c-1\", expected struct IdMutationArgs"},
        Case{obj("canvasApp.remove", R"("c-1")"), "invalid type: string \"c-1\", expected struct CanvasObjectRemoveArgs"},
        Case{obj("searchHistory.record", R"({"id":"h","contextId":"c","query":"q","limit":5})"),
             "unknown field `limit`, expected one of `id`, `contextId`, `query`"},
        Case{obj("searchHistory.record", R"({"id":"h","contextId":"c","query":5,"zzz":1})"),
             "invalid type: integer `5`, expected a string"},
        Case{obj("searchHistory.record", R"({"id":"h","contextId":"c","Query":"q"})"),
             "unknown field `Query`, expected one of `id`, `contextId`, `query`"}}));

const std::string kChat = R"({"id":"k","messenger":"Telegram","authId":"a","chatId":"7","data":{}})";

INSTANTIATE_TEST_SUITE_P(
    MessengerImageCacheAndModelArgs, MutationEdgeCase,
    ::testing::ValuesIn(std::vector<Case>{
        Case{obj("llmProvider.connect", R"({"id":"p","name":"n","endpoint":"e","agentId":"a"})"), "ok"},
        Case{obj("llmProvider.connect", R"({"id":"p","name":"n","endpoint":"e","agentId":"a","model":null})"),
             "invalid type: null, expected a string"},
        Case{obj("llmProvider.connect", R"({"id":"p","name":"n","endpoint":"e","agentId":"a","apiKeyRef":null})"),
             "invalid type: null, expected a string"},
        Case{obj("llmProvider.connect", R"({"id":"p","name":"n","endpoint":"e","agentId":"a","model":""})"), "ok"},
        Case{obj("llmProvider.connect", R"({"id":"p","name":"n","endpoint":"e"})"), "missing field `agentId`"},
        Case{obj("llmProvider.connect", R"(["p","n","e","k","a"])"), "ok"},
        Case{obj("llmProvider.connect", R"(["p","n","e"])"),
             "invalid length 4, expected struct LlmProviderConnectArgs with 6 elements"},
        Case{obj("llmProvider.connect", R"(["p","n","e","k"])"),
             "invalid length 4, expected struct LlmProviderConnectArgs with 6 elements"},
        Case{obj("llmProvider.connect", R"(["p","n"])"),
             "invalid length 2, expected struct LlmProviderConnectArgs with 6 elements"},
        Case{obj("llmProvider.connect", R"(["p","n","e",null,"a"])"), "invalid type: null, expected a string"},
        Case{obj("aiAgent.setModel", R"({"id":"a"})"), "missing field `model`"},
        Case{obj("aiAgent.setModel", R"({"id":"a","model":"m","provider":"p"})"),
             "unknown field `provider`, expected `id` or `model`"},
        Case{obj("aiChatMessage.create", R"({"id":"m","chatId":"c","role":"user","content":""})"), "ok"},
        Case{obj("aiChatMessage.create", R"({"id":"m","chatId":"c","role":{"assistant":null},"content":"x"})"), "ok"},
        Case{obj("aiChatMessage.create", R"({"id":"m","chatId":"c","role":"User","content":"x"})"),
             "unknown variant `User`, expected `user` or `assistant`"},
        Case{obj("aiChatMessage.create", R"({"id":"m","chatId":"c","role":"system","content":"x"})"),
             "unknown variant `system`, expected `user` or `assistant`"},
        Case{obj("aiChatMessage.create", R"({"id":"m","chatId":"c","role":0,"content":"x"})"),
             "invalid type: integer `0`, expected string or map"},
        Case{obj("aiChatMessage.create", R"({"id":"m","chatId":"c","role":{"user":"x"},"content":"x"})"),
             "invalid type: string \"x\", expected unit"},
        Case{obj("imageCache.upsert", R"({"id":"i","kind":"messenger-avatar","ref":"r","url":"u"})"), "ok"},
        Case{obj("imageCache.upsert", R"({"id":"i","kind":"messenger-avatar","reference":"r","url":"u"})"),
             "unknown field `reference`, expected one of `id`, `kind`, `ref`, `url`"},
        Case{obj("imageCache.upsert", R"({"id":"i","kind":"Messenger-Avatar","ref":"r","url":"u"})"),
             "unknown variant `Messenger-Avatar`, expected `messenger-avatar`"},
        Case{obj("imageCache.upsert", R"({"id":"i","kind":"messenger_avatar","ref":"r","url":"u"})"),
             "unknown variant `messenger_avatar`, expected `messenger-avatar`"},
        Case{obj("imageCache.upsert", R"({"id":"i","kind":null,"ref":"r","url":"u"})"),
             "invalid type: null, expected string or map"},
        Case{obj("imageCache.upsert", R"({"id":"i","kind":"messenger-avatar","ref":"r"})"), "missing field `url`"},
        Case{obj("messenger.saveChat", R"({"id":"k","messenger":"telegram","authId":"a","chatId":"7","data":{}})"),
             "unknown variant `telegram`, expected `External` or `Telegram`"},
        Case{obj("messenger.saveChat", R"({"id":"k","messenger":"Telegram","authId":"a","chatId":"7","data":null})"), "ok"},
        Case{obj("messenger.saveChat", R"({"id":"k","messenger":"Telegram","authId":"a","chatId":"7"})"), "missing field `data`"},
        Case{obj("messenger.saveChat", R"(["k","Telegram","a","7"])"),
             "invalid length 4, expected struct MessengerChatArgs with 5 elements"},
        Case{obj("messenger.saveChat", R"({"id":5,"messenger":"Telegram","authId":"a","chatId":"7","data":1,"zz":1})"),
             "invalid type: integer `5`, expected a string"},
        Case{obj("messenger.saveChat", R"({"id":5,"messenger":"Telegram","authId":"a","chatId":"7","data":1,"aa":1})"),
             "unknown field `aa`, expected one of `id`, `messenger`, `authId`, `chatId`, `data`"},
        Case{obj("messenger.saveChats", R"({"chats":[]})"), "ok"},
        Case{obj("messenger.saveChats", R"({"chats":null})"), "invalid type: null, expected a sequence"},
        Case{obj("messenger.saveChats", R"({"chats":[)" + kChat + R"(,{"id":"k","messenger":"Telegram","authId":"a","data":{}}]})"),
             "missing field `chatId`"},
        Case{obj("messenger.saveChats", R"([[["k1","Telegram","a1","42",{}],{"id":"k2","messenger":"External","authId":"a1","chatId":"7","data":null}]])"), "ok"},
        Case{obj("messenger.saveChats", "[[5]]"), "invalid type: integer `5`, expected struct MessengerChatArgs"},
        Case{obj("messenger.saveChats", "[{}]"), "invalid type: map, expected a sequence"},
        Case{obj("messenger.saveChats", R"({"chats":[{"id":"k","messenger":"Telegram","authId":"a","chatId":"7","data":{},"title":"t"}]})"),
             "unknown field `title`, expected one of `id`, `messenger`, `authId`, `chatId`, `data`"},
        Case{obj("messenger.replaceChatsCache", R"({"messenger":"Telegram","authId":"a","chats":[]})"), "ok"},
        Case{obj("messenger.replaceChatsCache", R"({"messenger":"Telegram","authId":"a","chats":null})"),
             "invalid type: null, expected a sequence"},
        Case{obj("messenger.replaceChatsCache", R"({"messenger":"Telegram","authId":"a","chats":[)" + kChat + ",7]}"),
             "invalid type: integer `7`, expected struct MessengerChatArgs"},
        Case{obj("messenger.replaceChatsCache", R"({"messenger":"Telegram","authId":"a","chats":[6,7]})"),
             "invalid type: integer `6`, expected struct MessengerChatArgs"},
        Case{obj("messenger.replaceChatsCache", R"(["Telegram","a1"])"),
             "invalid length 2, expected struct MessengerReplaceChatsArgs with 3 elements"},
        Case{obj("messenger.removeChats", R"([["a",1]])"), "invalid type: integer `1`, expected a string"},
        Case{obj("messenger.removeChats", "[[]]"), "ok"},
        Case{obj("messenger.removeChatsFromContext", R"({"ids":["a","b"]})"), "ok"},
        Case{obj("messenger.removeChatsFromContext", R"({"ids":["a","b"],"contextId":null})"), "ok"},
        Case{obj("messenger.removeChatsFromContext", R"([["a"]])"),
             "invalid length 1, expected struct MessengerRemoveChatsFromContextArgs with 2 elements"},
        Case{obj("messenger.removeChatFromContext", R"(["k1",null])"), "ok"},
        Case{obj("messenger.removeChatFromContext", R"(["k1"])"),
             "invalid length 1, expected struct MessengerRemoveChatFromContextArgs with 2 elements"},
        Case{obj("messenger.removeChatFromContext", R"({"id":"k","contextId":5})"), "invalid type: integer `5`, expected a string"},
        Case{obj("messenger.addChatsToContext", R"({"chats":[],"extra":1})"), "unknown field `extra`, expected `chats`"},
        Case{obj("messenger.addChatsToContext", R"({"chats":[["a","c","r"],{"id":"b","chatRef":"r"}]})"),
             "missing field `contextId`"},
        Case{obj("messenger.addChatsToContext", R"({"chats":[7]})"), "invalid type: integer `7`, expected struct MessengerAddedChatArgs"},
        Case{obj("messenger.addChatToContext", R"({"id":"a","contextId":"c"})"), "missing field `chatRef`"},
        Case{obj("messenger.addChatToContext", R"({"id":"a","contextId":"c","chatRef":"r","title":"t"})"),
             "unknown field `title`, expected one of `id`, `contextId`, `chatRef`"},
        Case{obj("messenger.removeExternalChat", R"({"chatId":"k"})"), "missing field `addedChatId`"}}));

// Arguments read directly from [name, args].
INSTANTIATE_TEST_SUITE_P(
    PositionalForms, MutationEdgeCase,
    ::testing::ValuesIn(std::vector<Case>{
        Case{arr("canvasNote.update", "[]"), "invalid length 0, expected struct CanvasNoteUpdateArgs with 3 elements"},
        Case{arr("canvasNote.update", R"(["a"])"), "ok"},
        Case{arr("canvasNote.update", R"(["a",null])"), "ok"},
        Case{arr("canvasNote.update", R"(["a",null,null])"), "invalid type: null, expected a string"},
        Case{arr("canvasNote.update", R"(["a",4,"t"])"), "ok"},
        Case{arr("canvasNote.update", R"(["a",true])"), "data did not match any variant of untagged enum CanvasNoteColorInput"},
        Case{arr("canvasNote.update", R"(["a","c","t",1])"), "invalid length 4, expected fewer elements in array"},
        Case{arr("canvasFile.create", R"(["f","c",{"os":null},"p","n",false,1,2,1])"), "ok"},
        Case{arr("canvasFile.create", R"(["f","c","OS","p","n",false,1,2,1])"),
             "unknown variant `OS`, expected one of `context`, `os`, `absolute`"},
        Case{arr("canvasFile.create", R"(["f","c",{"os":1},"p","n",false,1,2,1])"), "invalid type: integer `1`, expected unit"},
        Case{arr("canvasFile.create", R"(["f","c","os","p","n",false,"3",2,1])"), "invalid type: string \"3\", expected f64"},
        Case{arr("canvasFile.updateReference", R"(["f"])"), "ok"},
        Case{arr("canvasFile.updateReference", R"(["f",null])"), "invalid type: null, expected string or map"},
        Case{arr("canvasGroup.update", R"(["c",[],[],[[["note","n"],null,null]]])"), "ok"},
        Case{arr("canvasGroup.update", R"(["c",[],[1],[]])"), "invalid type: integer `1`, expected a string"},
        Case{arr("canvasGroup.update", R"(["c",[],[],[[7,null,null]]])"), "invalid type: integer `7`, expected struct CanvasGroupMemberRef"},
        Case{arr("context.remove", R"(["a","b"])"), "invalid length 2, expected fewer elements in array"},
        Case{arr("context.remove", "[]"), "invalid length 0, expected struct IdMutationArgs with 1 element"},
        Case{arr("canvasApp.remove", "[]"), "invalid length 0, expected struct CanvasObjectRemoveArgs with 1 element"},
        Case{arr("canvasApp.create", R"(["a1","c1","App"])"), "invalid length 6, expected struct CanvasAppCreateArgs with 16 elements"},
        Case{arr("canvasApp.create", R"(["a1","c1","App",null,true,false,10])"),
             "invalid length 7, expected struct CanvasAppCreateArgs with 16 elements"},
        Case{arr("canvasApp.create", R"(["a1","c1","App",null,true,false,10,20])"),
             "invalid length 9, expected struct CanvasAppCreateArgs with 16 elements"},
        Case{arr("canvasApp.create", R"(["a1","c1","App",null,true,false,10,20,1])"),
             "invalid length 9, expected struct CanvasAppCreateArgs with 16 elements"},
        Case{arr("canvasApp.create", "[]"), "invalid length 0, expected struct CanvasAppCreateArgs with 16 elements"},
        Case{arr("canvasApp.create", R"(["a1","c1","App",null,true,false,10,20,1,"page"])"), "ok"},
        Case{arr("canvasApp.create", R"(["a1","c1","App",null,null,false,10,20,1,"page"])"), "invalid type: null, expected a boolean"},
        Case{arr("canvasApp.create", R"(["a1","c1","App",null,true,false,10,20,null,"page"])"), "invalid type: null, expected f64"},
        Case{arr("canvasApp.create", R"(["a1","c1","App",null,true,false,10,20,1,"page",0,0,null,null,null,null])"),
             "invalid type: null, expected a string"},
        Case{arr("canvasApp.create", R"(["a1","c1","App",null,true,false,10,20,1,"page",0,0,null,null,"t",null])"),
             "invalid type: null, expected string or map"},
        Case{arr("canvasApp.create", R"(["a1","c1","App",null,true,false,10,20,1,"page",0,0,null,null,"t","Webview"])"),
             "unknown variant `Webview`, expected `webview` or `file`"},
        Case{arr("canvasApp.create", R"(["a1","c1","App",null,true,false,10,20,1,"page",0,0,"os","p","t","file",1])"),
             "invalid length 17, expected fewer elements in array"},
        Case{arr("canvasApp.update", R"(["a1",null])"), "invalid type: null, expected a string"},
        Case{arr("canvasApp.update", R"(["a1","App",null])"), "ok"},
        Case{arr("canvasApp.updateRect", R"(["m1",5,6])"), "ok"},
        Case{arr("canvasNote.updateRect", R"(["m1",5,null])"), "invalid type: null, expected f64"},
        Case{arr("canvasNote.create", R"(["m1","c1",1,2])"), "ok"},
        Case{arr("canvasNote.create", R"(["m1","c1",1,2,1.5,null])"), "ok"},
        Case{arr("canvasNote.create", R"(["m1","c1",1,"2"])"), "invalid type: string \"2\", expected f64"},
        Case{arr("context.create", R"(["c1","Work","#48C2FF"])"), "ok"},
        Case{arr("context.create", R"(["c1","Work"])"), "invalid length 2, expected struct ContextCreateArgs with 6 elements"},
        Case{arr("context.create", R"(["c1","Work","#48C2FF","d","yes"])"), "invalid type: string \"yes\", expected a boolean"},
        Case{arr("context.update", R"(["c1",null])"), "invalid type: null, expected a string"},
        Case{arr("context.update", R"(["c1","New"])"), "ok"},
        Case{arr("context.leaveContext", "[]"), "invalid length 0, expected struct ContextIdMutationArgs with 1 element"},
        Case{arr("contextRuntime.activateSolo", R"(["c","a",{"left":null}])"), "ok"},
        Case{arr("contextRuntime.activateSolo", R"(["c","a",{"left":1}])"), "invalid type: integer `1`, expected unit"},
        Case{arr("contextRuntime.activateSolo", R"(["c","a",{}])"), "invalid value: map, expected map with a single key"},
        Case{arr("contextRuntime.activateSolo", R"(["c","a",3])"), "invalid type: integer `3`, expected string or map"},
        Case{arr("contextRuntime.activateSolo", R"(["c","a","Left"])"),
             "unknown variant `Left`, expected one of `fullscreen`, `left`, `right`"},
        Case{arr("contextRuntime.setNotificationsMuted", R"(["c1"])"),
             "invalid length 1, expected struct ContextRuntimeSetNotificationsMutedArgs with 2 elements"},
        Case{arr("tutorial.reset", "[]"), "invalid length 0, expected struct TutorialResetArgs with 1 element"},
        Case{arr("tutorial.reset", "[null]"), "ok"},
        Case{arr("tutorial.setEnabled", "[null]"), "invalid length 1, expected struct TutorialSetEnabledArgs with 2 elements"},
        Case{arr("tutorial.setEnabled", "[null,1]"), "invalid type: integer `1`, expected a boolean"},
        Case{arr("tutorial.completeSteps", R"([null,[["a",3],{"stepKey":"b","revision":0}]])"), "ok"},
        Case{arr("tutorial.completeSteps", R"([null,["a"]])"), "invalid type: string \"a\", expected struct TutorialStepCompletionArgs"},
        Case{arr("tutorial.completeSteps", R"([null,[["a",1.5]]])"), "invalid type: floating point `1.5`, expected i32"},
        Case{arr("fileBrowser.sortPreferenceUpsert", R"(["k",{"modified":null},"desc"])"), "ok"},
        Case{arr("fileBrowser.sortPreferenceUpsert", R"(["k","Modified","desc"])"),
             "unknown variant `Modified`, expected one of `name`, `type`, `modified`"},
        Case{arr("fileBrowser.sortPreferenceUpsert", R"(["k","name","up"])"), "unknown variant `up`, expected `asc` or `desc`"},
        Case{arr("fileBrowser.navigationUpsert", R"(["c","home","p","context","q"])"),
             "invalid length 5, expected struct FileBrowserNavigationUpsertArgs with 6 elements"},
        Case{arr("fileBrowser.navigationUpsert", R"(["c","home","p","context","q",null])"), "ok"},
        Case{arr("fileBrowser.trashRemove", R"(["t","c",1])"), "invalid type: integer `1`, expected string or map"},
        Case{arr("fileBrowser.linkRemove", R"(["l","c","x"])"), "invalid length 3, expected fewer elements in array"},
        Case{arr("fileBrowser.trashMarkTrashed", R"(["l","c","x"])"), "invalid length 3, expected fewer elements in array"},
        Case{arr("llmProvider.connect", R"(["p","n","e"])"), "invalid length 4, expected struct LlmProviderConnectArgs with 6 elements"},
        Case{arr("llmProvider.connect", R"(["p","n","e","k","a"])"), "ok"},
        Case{arr("llmProvider.connect", R"(["p","n","e","k","a",null])"), "invalid type: null, expected a string"},
        Case{arr("aiChat.create", R"(["c","x","a"])"), "invalid length 3, expected struct AiChatCreateArgs with 4 elements"},
        Case{arr("aiChat.create", R"(["c","x","a","t","e"])"), "invalid length 5, expected fewer elements in array"},
        Case{arr("aiChatMessage.create", R"(["m","c",1,"x"])"), "invalid type: integer `1`, expected string or map"},
        Case{arr("imageCache.upsert", R"(["i",{"messenger-avatar":null},"r","u"])"), "ok"},
        Case{arr("imageCache.upsert", R"(["i","avatar","r","u"])"), "unknown variant `avatar`, expected `messenger-avatar`"},
        Case{arr("messenger.saveChat", R"(["k","Telegram","a","7",[1,{"x":null}]])"), "ok"},
        Case{arr("messenger.saveChat", R"(["k","Telegram","a","7"])"), "invalid length 4, expected struct MessengerChatArgs with 5 elements"},
        Case{arr("messenger.saveChats", "[[]]"), "ok"},
        Case{arr("messenger.removeChatFromContext", R"(["k1"])"),
             "invalid length 1, expected struct MessengerRemoveChatFromContextArgs with 2 elements"},
        Case{arr("cefProfile.update", "[]"), "invalid length 0, expected struct CefProfileUpdateArgs with 2 elements"},
        Case{arr("cefProfile.create", "[]"), "invalid length 0, expected struct CefProfileCreateArgs with 2 elements"}}));

// The values the body receives, beyond what the outcome tables show.
TEST(MutationArgValues, NumbersColoursAndPresenceReachTheBodyTyped) {
    auto read = [](std::string_view text) {
        auto r = wire::read<ExecuteMutationInput>(*wire::parse_value(text));
        EXPECT_TRUE(r.has_value()) << text << ": " << (r ? "" : r.error().message());
        return *r;
    };
    auto note = std::get<ExecuteMutationInput::CanvasNoteCreate>(
        read(R"(["canvasNote.create",["m1","c1",1,2,1.5,16711680,"t"]])"));
    EXPECT_EQ(note.position_x, 1.0);
    EXPECT_EQ(note.scale, 1.5);
    ASSERT_TRUE(note.color.is_set());
    EXPECT_EQ(std::get<double>(note.color.value), 16711680.0);
    auto text_colour = std::get<ExecuteMutationInput::CanvasNoteUpdate>(read(R"(["canvasNote.update",["n","#48C2FF"]])"));
    EXPECT_EQ(std::get<std::string>(text_colour.color.value), "#48C2FF");
    EXPECT_FALSE(text_colour.content.has_value());

    auto patch = std::get<ExecuteMutationInput::CanvasGroupUpdate>(
        read(R"(["canvasGroup.update",["c",[],[],[{"member":["note","n"],"groupId":null,"position":[10,20]}]]])"));
    ASSERT_EQ(patch.members.size(), 1u);
    EXPECT_EQ(patch.members[0].member.kind, CanvasGroupMemberKind::Note);
    EXPECT_FALSE(patch.members[0].group_id.has_value());
    ASSERT_TRUE(patch.members[0].position.has_value());
    EXPECT_EQ(patch.members[0].position->position_x, 10.0);
    EXPECT_EQ(patch.members[0].position->position_y, 20.0);
    EXPECT_FALSE(patch.members[0].scale.has_value());

    auto provider = std::get<ExecuteMutationInput::LlmProviderConnect>(read(R"(["llmProvider.connect",["p","n","e","k","a"]])"));
    EXPECT_EQ(provider.api_key_ref, "k");
    EXPECT_EQ(provider.agent_id, "a");
    EXPECT_FALSE(provider.model.has_value());

    auto owner = std::get<ExecuteMutationInput::TutorialReset>(read(R"({"name":"tutorial.reset","args":[null]})"));
    EXPECT_FALSE(owner.expected_owner_id.has_value());
    auto context = std::get<ExecuteMutationInput::ContextUpdate>(read(R"(["context.update",["c","t","d"]])"));
    EXPECT_EQ(context.title, "t");
    EXPECT_EQ(context.description, "d");
    EXPECT_FALSE(context.color.has_value());
    auto create = std::get<ExecuteMutationInput::ContextCreate>(read(R"(["context.create",["c","t","k"]])"));
    EXPECT_FALSE(create.archived.has_value());  // absent, not false
    auto image = std::get<ExecuteMutationInput::ImageCacheUpsert>(read(R"(["imageCache.upsert",["i","messenger-avatar","r","u"]])"));
    EXPECT_EQ(image.reference, "r");
    auto chats = std::get<ExecuteMutationInput::MessengerSaveChats>(
        read(R"({"name":"messenger.saveChats","args":{"chats":[["k1","Telegram","a1","42",{}],{"id":"k2","messenger":"External","authId":"a1","chatId":"7","data":[null,1,"t",[],{}]}]}})"));
    ASSERT_EQ(chats.chats.size(), 2u);
    EXPECT_EQ(chats.chats[0].messenger, MessengerVariant::Telegram);
    EXPECT_EQ(chats.chats[1].data.value.dump(), R"([null,1,"t",[],{}])");
    auto sort = std::get<ExecuteMutationInput::FileBrowserSortPreferenceUpsert>(
        read(R"({"name":"fileBrowser.sortPreferenceUpsert","args":{"folderKey":"k","column":{"type":{}},"direction":"desc"}})"));
    EXPECT_EQ(sort.column, FileBrowserSortColumn::Type);
    EXPECT_EQ(sort.direction, FileBrowserSortDirection::Desc);
}

// Records shared with the clipboard and the agent bridge, read by the same rules.
TEST(SharedArgRecords, ClipboardNoteAndAgentAnswers) {
    using events::CanvasClipboardEntity;
    auto entity = [](std::string_view text) {
        auto r = wire::read<CanvasClipboardEntity>(*wire::parse_value(text));
        return r ? std::string("ok") : r.error().message();
    };
    const std::string note = R"("id":"n","scale":1,"content":"hi","color":"#48C2FF")";
    EXPECT_EQ(entity(R"({"kind":"note","position":{"x":1,"y":2.5},)" + note + "}"), "ok");
    EXPECT_EQ(entity(R"({"kind":"note","position":{"x":1,"y":2.5},"title":"t",)" + note + "}"),
              "unknown field `title`, expected one of `id`, `position`, `scale`, `content`, `color`");
    EXPECT_EQ(entity(R"({"kind":"note","position":[3,4],)" + note + "}"), "ok");
    EXPECT_EQ(entity(R"({"kind":"note","position":{"x":3},)" + note + "}"), "missing field `y`");
    EXPECT_EQ(entity(R"({"kind":"note","position":{"x":3,"y":4,"z":5},)" + note + "}"), "unknown field `z`, expected `x` or `y`");
    EXPECT_EQ(entity(R"({"kind":"note","position":[0,0],"id":"n","scale":"1","content":"","color":"c"})"),
              "invalid type: string \"1\", expected f64");
    EXPECT_EQ(entity(R"({"kind":"note","position":[0,0],"id":"n","scale":null,"content":"","color":"c"})"),
              "invalid type: null, expected f64");
    EXPECT_EQ(entity(R"(["note","n",[0,0],1,"text","#48C2FF"])"), "ok");
    auto repeated = wire::read_text<CanvasClipboardEntity>(R"({"kind":"note","id":"n","id":"m","position":[0,0],"scale":1,"content":"","color":"c"})");
    ASSERT_FALSE(repeated.has_value());
    EXPECT_EQ(repeated.error().message().rfind("duplicate field `id`", 0), 0u) << repeated.error().message();

    auto approval = [](std::string_view text) {
        auto r = wire::read<AgentFsApprovalResult>(*wire::parse_value(text));
        return r ? std::string(r->approved ? "approved" : "refused") : r.error().message();
    };
    EXPECT_EQ(approval(R"({"approved":true,"comment":"ok"})"), "approved");
    EXPECT_EQ(approval(R"({"approved":1})"), "invalid type: integer `1`, expected a boolean");
    EXPECT_EQ(approval("{}"), "missing field `approved`");
    EXPECT_EQ(approval("[false]"), "refused");
}

} // namespace edge_cases
} // namespace merivane::types::args
