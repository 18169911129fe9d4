// The built module loaded the way a host loads it: dlopen, ModuleEntry, GetPluginFactory,
// an instance through the factory, everything released, ModuleExit, dlclose.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstring>

#include "test_paths.hpp"
#include "vst3-abi/vst3_abi.hpp"

namespace {

namespace v = vst3_abi;

TEST(ModuleLoad, AHostLoadsUsesAndUnloadsTheModule) {
  // RTLD_NOW resolves the module's undefined symbols at load, so a missing one fails here with
  // dlerror's text instead of at a first call. RTLD_LOCAL keeps its symbols out of the lookups of
  // other libraries.
  void* library = ::dlopen(TESSARYNTH_MODULE_PATH, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(library, nullptr) << ::dlerror();
  auto entry = reinterpret_cast<bool (*)(void*)>(::dlsym(library, "ModuleEntry"));
  auto get_factory = reinterpret_cast<void* (*)()>(::dlsym(library, "GetPluginFactory"));
  auto exit = reinterpret_cast<bool (*)()>(::dlsym(library, "ModuleExit"));
  ASSERT_TRUE(entry && get_factory && exit);
  // The string is the mangled name of tessarynth::get_plugin_factory(), the C++ function that must
  // stay hidden inside the module.
  EXPECT_EQ(::dlsym(library, "_ZN10tessarynth18get_plugin_factoryEv"), nullptr);  // nothing else is visible
  EXPECT_TRUE(entry(library));

  void* factory = get_factory();
  ASSERT_NE(factory, nullptr);
  const auto& f = v::table_of<v::IPluginFactory2Vtbl>(factory);
  EXPECT_EQ(f.countClasses(factory), 1);
  void* processor = nullptr;
  ASSERT_EQ(f.createInstance(factory, "TessarynthEffect", reinterpret_cast<const char*>(v::kIAudioProcessorIid.data()),
                             &processor),
            v::kResultOk);
  const auto& p = v::table_of<v::IAudioProcessorVtbl>(processor);
  v::ProcessSetup setup{0, v::kSample32, 128, 44100.0};
  EXPECT_EQ(p.setupProcessing(processor, &setup), v::kResultOk);
  // Each release returns the count of references left, so 0 shows nothing was leaked. Both objects
  // must go before ModuleExit and dlclose, since their code is unmapped with the library.
  EXPECT_EQ(p.release(processor), 0u);
  EXPECT_EQ(f.release(factory), 0u);
  EXPECT_TRUE(exit());
  EXPECT_EQ(::dlclose(library), 0);
}

}  // namespace
