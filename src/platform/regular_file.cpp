#include "platform/regular_file.h"

#include <utility>

// The parts of RegularFile that hold on every system; opening, closing and
// reading are in each system's folder.
namespace Zorv::Platform {

RegularFile::~RegularFile() {
  Close();
}

RegularFile::RegularFile(RegularFile&& other) noexcept
    : handle_(std::exchange(other.handle_, kClosed)), size_(std::exchange(other.size_, 0)) {}

RegularFile& RegularFile::operator=(RegularFile&& other) noexcept {
  if (this != &other) {
    Close();
    handle_ = std::exchange(other.handle_, kClosed);
    size_ = std::exchange(other.size_, 0);
  }
  return *this;
}

}  // namespace Zorv::Platform
