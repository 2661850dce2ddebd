#include "src/shell/drop_events.h"

#include <gtest/gtest.h>

namespace quillmarsh::shell {
namespace {

using Events = std::vector<std::pair<std::string, std::string>>;

TEST(DropTracker, OneEnterThenOneLeaveOrOneDropPerDrag) {
  Events events;
  DropTracker tracker(
      [&](std::string_view e, std::string p) { events.emplace_back(e, std::move(p)); });
  // A drag that passes over the window and leaves.
  tracker.motion();
  tracker.motion();
  tracker.leave();
  tracker.settle_leave();
  // A drag that is dropped: GTK sends a leave first, which must not count.
  tracker.motion();
  tracker.leave();
  tracker.drop_started();
  tracker.dropped({"/tmp/a b.pst", "/tmp/c.pst"});
  tracker.settle_leave();
  // A leave followed by a return before the main loop settles it is no leave.
  tracker.motion();
  tracker.leave();
  tracker.motion();
  tracker.settle_leave();
  EXPECT_EQ(events, (Events{{"drag-enter", R"({"paths":[]})"},
                            {"drag-leave", "{}"},
                            {"drag-enter", R"({"paths":[]})"},
                            {"drag-drop", R"({"paths":["/tmp/a b.pst","/tmp/c.pst"]})"},
                            {"drag-enter", R"({"paths":[]})"}}));
}

TEST(PathsFromUriList, KeepsLocalFilesOnly) {
  EXPECT_EQ(paths_from_uri_list({"file:///tmp/a%20b.pst", "# comment", "https://example.com/x.pst",
                                 "file:///home/u/%C3%A9t%C3%A9.pst", ""}),
            (std::vector<std::string>{"/tmp/a b.pst", "/home/u/\xc3\xa9t\xc3\xa9.pst"}));
}

TEST(PathsPayload, WritesFileNamesThatAreNotUtf8WithoutFailing) {
  EXPECT_EQ(paths_payload({"/tmp/\xff.pst"}), "{\"paths\":[\"/tmp/\xef\xbf\xbd.pst\"]}");
}

}  // namespace
}  // namespace quillmarsh::shell
