// ELF libraries export what is not hidden, and the dynamic linker binds a
// name to the first library that exports it; a PE library exports only what
// its definition file names, so this holds there by construction.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <utility>

#include "host/plugin_host.h"

namespace Zorv::Host {
namespace {

// The modules' operators are their own: a library that exported them would
// take over the host's allocations (dlsym finds a library's own definition
// before those of its dependencies).
TEST(ExportedOperatorsTest, NeitherModuleExportsItsOperatorNewOrDelete) {
  const std::pair<const char*, const char*> libraries[] = {
      {PEX_REPLAYS_PATH, "load_pex_replays"},
      {E2E_TEST_PLUGIN_PATH, "load_e2e_test_plugin"},
  };
  for (const auto& [path, entry] : libraries) {
    PluginHost host;
    ASSERT_EQ(host.Load(path, {}, entry), "");
    for (const char* name : {"_Znwm", "_Znam", "_ZnwmSt11align_val_t", "_ZdlPv", "_ZdlPvm",
                             "_ZdaPv", "_ZdlPvSt11align_val_t"}) {
      EXPECT_EQ(host.Symbol(name), dlsym(RTLD_DEFAULT, name)) << path << " exports " << name;
    }
  }
}

}  // namespace
}  // namespace Zorv::Host
