// A module that carries its own copy of the C++ runtime (the Windows DLLs link
// it in) also carries that runtime's emergency exception pool: about 70 KB,
// taken from the C heap when the module loads and never given back, so every
// load and unload of the module would leave one behind. The runtime's own
// release function frees it once the module's static objects go away.
//
// After the release, throwing still works: the pool only serves exceptions
// thrown while the heap itself is exhausted.
namespace __gnu_cxx {
void __freeres();
}  // namespace __gnu_cxx

namespace {

struct RuntimePoolRelease {
  RuntimePoolRelease() = default;
  RuntimePoolRelease(const RuntimePoolRelease&) = delete;
  RuntimePoolRelease& operator=(const RuntimePoolRelease&) = delete;
  ~RuntimePoolRelease() { __gnu_cxx::__freeres(); }
};

// Made before any other static object of the module, the runtime's pool
// included, so destroyed after all of them: nothing of the module runs later.
[[gnu::init_priority(101)]] RuntimePoolRelease release;

}  // namespace
