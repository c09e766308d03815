#include "runtime/shared_area.h"

#include <gtest/gtest.h>

#include <string>

#include "runtime/runtime_state.h"
#include "platform/process.h"
#include "platform/shared_memory.h"
#include "platform/clock.h"

static std::string unique_name(const char* tag) {
  return std::string("satest_") + tag + "_" + std::to_string(current_process_id()) + "_" +
         std::to_string((unsigned long long)(monotonic_seconds() * 1000));
}

TEST(Segment, CreatedSegmentIsSharedWithAttacher) {
  std::string name = unique_name("a");
  void* created = nullptr;
  void* h = create_segment(name.c_str(), SHARED_AREA_SIZE, &created, true);
  ASSERT_NE(h, nullptr);
  SHARED_AREA* client = static_cast<SHARED_AREA*>(created);
  client->clear_all();
  void* attached = nullptr;
  void* h2 = attach_segment(name.c_str(), &attached);
  ASSERT_NE(h2, nullptr);
  ASSERT_NE(attached, created) << "a second view of the same memory";
  SHARED_AREA* app = static_cast<SHARED_AREA*>(attached);
  ASSERT_TRUE(client->control_to_app.send("<quit/>"));
  char buf[SLOT_SIZE];
  ASSERT_TRUE(app->control_to_app.receive(buf));
  EXPECT_STREQ(buf, "<quit/>");
  // Receiving through the attached view emptied the slot, and the creator's view shows it: both
  // address the same memory.
  EXPECT_EQ(client->control_to_app.full, 0);
  detach_segment(h2, attached);
  detach_segment(h, created);
}

TEST(Segment, ExistingSegmentIsNeverReused) {
  std::string name = unique_name("b");
  void* base = nullptr;
  void* h = create_segment(name.c_str(), SHARED_AREA_SIZE, &base, true);
  ASSERT_NE(h, nullptr);
  void* again = nullptr;
  // The first handle must still be open here, since Windows drops the name once the last handle
  // and view are gone.
  EXPECT_EQ(create_segment(name.c_str(), SHARED_AREA_SIZE, &again, true), nullptr);
  detach_segment(h, base);
}

TEST(Segment, PlainNameIsFoundAfterGlobalNameFails) {
  std::string name = unique_name("c");
  void* base = nullptr;
  void* h = create_segment(name.c_str(), SHARED_AREA_SIZE, &base, false);
  ASSERT_NE(h, nullptr);
  char global_name[300];
  snprintf(global_name, sizeof(global_name), "Global\\%s", name.c_str());
  void* g = shared_memory_open(global_name);
  EXPECT_EQ(g, nullptr) << "only the plain name exists";
  if (g) shared_memory_close(g);
  void* attached = nullptr;
  void* h2 = attach_segment(name.c_str(), &attached);
  ASSERT_NE(h2, nullptr);
  static_cast<SHARED_AREA*>(base)->heartbeat_to_app.send("<heartbeat/>");
  EXPECT_EQ(static_cast<SHARED_AREA*>(attached)->heartbeat_to_app.full, 1);
  detach_segment(h2, attached);
  detach_segment(h, base);
}

TEST(Segment, MissingSegmentAndOverlongNames) {
  // A dummy address that is never dereferenced; the open fails before anything is mapped.
  void* base = reinterpret_cast<void*>(1);
  EXPECT_EQ(attach_segment(unique_name("missing").c_str(), &base), nullptr);
  // "Global\" and the name must fit 255 characters together.
  std::string longest = unique_name("e"), too_long = unique_name("f");
  // resize() pads with 'n'. 7 + 248 characters and the terminating zero fill the 256-byte buffer
  // exactly; with 249 snprintf returns 256 and compose_name() refuses.
  longest.resize(248, 'n');
  too_long.resize(249, 'n');
  void* b1 = nullptr;
  void* h = create_segment(longest.c_str(), SHARED_AREA_SIZE, &b1, true);
  ASSERT_NE(h, nullptr);
  void* b2 = nullptr;
  void* h2 = attach_segment(longest.c_str(), &b2);
  EXPECT_NE(h2, nullptr);
  if (h2) detach_segment(h2, b2);
  detach_segment(h, b1);
  void* b3 = nullptr;
  EXPECT_EQ(create_segment(too_long.c_str(), SHARED_AREA_SIZE, &b3, true), nullptr);
  EXPECT_EQ(attach_segment(too_long.c_str(), &b3), nullptr);
}

TEST(Segment, ClientAreaIsAttachedByCommObjName) {
  std::string name = unique_name("d");
  void* base = nullptr;
  // The creator spells out the "shm_" prefix, while attach_client_area() adds it to the bare name
  // itself.
  void* h = create_segment(("shm_" + name).c_str(), SHARED_AREA_SIZE, &base, true);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(attach_client_area(name.c_str()), 0);
  ASSERT_NE(rt.area, nullptr);
  static_cast<SHARED_AREA*>(base)->trickle_to_app.send("<have_trickle_down/>");
  EXPECT_EQ(rt.area->trickle_to_app.full, 1);
  EXPECT_EQ(attach_client_area(unique_name("none").c_str()), -1);
  // The failed attach must also forget the block attached successfully above.
  EXPECT_EQ(rt.area, nullptr);
  // "shm_" + 252 characters no longer fits the name buffer: refused, never cut.
  EXPECT_EQ(attach_client_area(std::string(252, 'x').c_str()), -1);
  // Releases only the creator's side; the view made by attach_client_area() stays mapped until the
  // test process ends.
  detach_segment(h, base);
}
