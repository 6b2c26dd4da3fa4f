/*
 * Loads the built replay library through the host's shared-library helpers, calls its exported
 * entry with a registration block, and checks what the entry writes back before shutting the
 * module down and unloading the library.
 */
#include <gtest/gtest.h>

#include <string>

#include "host/system/shared_library.h"
#include "zorv/plugin_abi.h"

namespace {

// Loads the built library as a host would and drives its handshake.
TEST(EntryTest, LoadedLibraryRegistersAndShutsDown) {
  std::string error;
  void* library = Zorv::Host::OpenSharedLibrary(PEX_REPLAYS_LIBRARY, error);
  ASSERT_NE(library, nullptr) << error;
  auto entry =
      reinterpret_cast<PluginEntryFunction>(Zorv::Host::FindSymbol(library, "load_pex_replays"));
  ASSERT_NE(entry, nullptr);

  // The host offers 18.2.7, and the checks below expect 18.0.0, so the entry overwrites the minor
  // and patch fields rather than keeping them.
  PluginRegistration registration{18, 2, 7, nullptr, nullptr, nullptr, nullptr};
  entry(&registration);

  EXPECT_EQ(registration.major, 18u);
  EXPECT_EQ(registration.minor, 0u);
  EXPECT_EQ(registration.patch, 0u);
  ASSERT_NE(registration.callbacks, nullptr);
  ASSERT_NE(registration.module, nullptr);
  EXPECT_EQ(std::string(registration.shortName), "pex-replays");
  ASSERT_NE(registration.apiDescription, nullptr);
  EXPECT_EQ(registration.apiDescription->eventCount, 5u);
  registration.callbacks->Shutdown(registration.module);
  Zorv::Host::CloseSharedLibrary(library);
}

}  // namespace
