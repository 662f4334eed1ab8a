/*
 * Follows a few bindings through being enabled, disabled and invalidated, and checks the counts by
 * device, by kind and by pair after each stage.
 */
#include "devices/common/link_counts.h"

#include <gtest/gtest.h>

namespace velmor::devices {
namespace {

TEST(LinkCountsTest, CountsDevicesKindsAndPairs) {
  LinkCounts counts;
  const Binding first{.device_id = "cam1", .kind_id = "person"};
  const Binding second{.device_id = "cam2", .kind_id = "person"};
  const Binding third{.device_id = "cam1", .kind_id = "car"};
  for (const Binding& binding : {first, second, third}) counts.VirtualDeviceEnabled(binding);
  counts.VirtualDeviceEnabled({.device_id = "cam3"});  // Without a kind it never counts.

  // The bindings `first` and `third`, a person and a car.
  EXPECT_EQ(counts.DeviceLinkedCount("cam1"), 2u);
  EXPECT_EQ(counts.DataKindLinkedCount("person"), 2u);
  EXPECT_EQ(counts.DeviceLinkedCount("cam3"), 0u);
  EXPECT_TRUE(counts.IsDeviceDataKindLinked("cam2", "person"));

  counts.VirtualDeviceDisabled(second);
  // The first call has already erased the entry of cam2, so this one changes nothing and "person"
  // stays at 1, held by cam1.
  counts.VirtualDeviceDisabled({.device_id = "cam2", .kind_id = "person"});  // Not counted twice.
  EXPECT_EQ(counts.DataKindLinkedCount("person"), 1u);
  EXPECT_FALSE(counts.IsDeviceDataKindLinked("cam2", "person"));

  counts.Invalidate();
  EXPECT_EQ(counts.DeviceLinkedCount("cam1"), 0u);
  // The kind totals must go as well as the device entries.
  EXPECT_EQ(counts.DataKindLinkedCount("car"), 0u);
}

}  // namespace
}  // namespace velmor::devices
