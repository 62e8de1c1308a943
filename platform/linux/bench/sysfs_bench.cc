// The Linux device backends on a 32-drive tree grown from the recorded one:
// reading the whole model anew (what each device event costs), and PortSentry's
// topology walk to one drive and to every drive (what a refresh costs) through
// the sysfs USB bus and device nodes.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "grown_tree.h"
#include "platform/linux/device_nodes_sysfs.h"
#include "platform/linux/usb_sysfs.h"
#include "portsentry/common/topology.h"

namespace {

using platform::linuxdev::SysfsDevices;
using platform::linuxdev::testing::SysfsFixture;

struct Grown {
  Grown() : devices(fixture.roots(), fixture.Makers()) {
    platform::linuxdev::testing::GrowTo32Drives(fixture);
    devices.Rebuild();
    usb = platform::linuxdev::MakeSysfsUsbBus(devices, {});
    nodes = platform::linuxdev::MakeSysfsDeviceNodes(devices);
    services.usb = usb.get();
    services.nodes = nodes.get();
  }
  // The walk's inputs for each listed drive, in tree order.
  std::vector<portsentry::TopologySearch> Targets() {
    std::vector<portsentry::TopologySearch> targets;
    for (const auto& n : devices.Snapshot()->nodes) {
      if (n.units.empty()) continue;
      portsentry::TopologySearch s;
      s.target_instance_id = n.instance_id;
      s.target_driver_key = n.driver_key;
      s.get_descriptors = true;
      targets.push_back(std::move(s));
    }
    return targets;
  }

  SysfsFixture fixture;
  SysfsDevices devices;
  std::unique_ptr<platform::UsbBus> usb;
  std::unique_ptr<platform::DeviceNodes> nodes;
  portsentry::DeviceServices services;
};

void BM_ModelRebuild(benchmark::State& state) {
  Grown g;
  std::size_t units = 0;
  for (auto _ : state) units = g.devices.Rebuild()->units.size();
  if (units != 32) state.SkipWithError("the grown tree does not list 32 drives");
  state.counters["drives"] = static_cast<double>(units);
}
BENCHMARK(BM_ModelRebuild)->Unit(benchmark::kMillisecond);

// arg 0: the last drive in walk order; arg 1: every drive in turn.
void BM_TopologyWalk(benchmark::State& state) {
  Grown g;
  std::vector<portsentry::TopologySearch> targets = g.Targets();
  if (targets.size() != 32) return state.SkipWithError("the grown tree does not list 32 drives");
  if (state.range(0) == 0) targets.erase(targets.begin(), targets.end() - 1);
  for (auto _ : state) {
    for (const portsentry::TopologySearch& target : targets) {
      portsentry::TopologySearch s = target;
      portsentry::EnumerateHostControllers(g.services, s);
      if (!s.found) return state.SkipWithError("a drive was not met");
      benchmark::DoNotOptimize(s.topology_path);
    }
  }
  state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * targets.size()));
}
BENCHMARK(BM_TopologyWalk)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
