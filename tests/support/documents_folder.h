// DocumentsEnvironment: points this test program's documents folder at a
// fresh temporary folder before any test runs, so that the replay folder the
// plug-in makes by default lands there and never in the user's own folder.
// The plug-in reads the documents folder once per process, hence a global
// environment:
//
//   [[maybe_unused]] ::testing::Environment* const kDocuments =
//       ::testing::AddGlobalTestEnvironment(new Zorv::Testing::DocumentsEnvironment);
//
// On Linux the folder is named by XDG_DOCUMENTS_DIR. Windows takes it from
// the user's shell folders, which a process does not change for itself; the
// tests run in a Wine prefix of the build tree (cmake/run-under-wine.sh), so
// its documents folder is already a scratch folder, and nothing is changed.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "support/environment.h"
#include "support/temp_folder.h"

namespace Zorv::Testing {

class DocumentsEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
#ifndef _WIN32
    folder_ = std::make_unique<TempFolder>("documents");
    ScopedEnvironmentVariable::Set("XDG_DOCUMENTS_DIR", folder_->path().c_str());
#endif
  }
  void TearDown() override { folder_.reset(); }

 private:
  std::unique_ptr<TempFolder> folder_;
};

}  // namespace Zorv::Testing
