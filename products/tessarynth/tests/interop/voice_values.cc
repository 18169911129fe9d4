// What the Ardour interop test expects of the host. With a factory voice's name: one line per
// rack parameter, "<id> <plain value>", the plain value the plug-in itself reports for the
// voice's normalized value. With --names: the factory voices, one a line, in program order.
// (A .cc file, so the component's test glob leaves it out.)
#include <cstdio>
#include <string_view>

#include "tessarynth-engine/domain/factory_voices.hpp"
#include "tessarynth-engine/domain/parameter_address.hpp"
#include "tessarynth/editor/editor_entry.hpp"
#include "tessarynth/plugin/plugin_instance.hpp"

int main(int argc, char** argv) {
  namespace te = tessarynth_engine;
  namespace v = vst3_abi;
  if (argc != 2) {
    std::fprintf(stderr, "usage: tessarynth-voice-values <factory voice name> | --names\n");
    return 2;
  }
  if (std::string_view(argv[1]) == "--names") {
    for (const std::string_view name : te::factory_voice_names()) {
      std::printf("%.*s\n", static_cast<int>(name.size()), name.data());
    }
    return 0;
  }
  const auto voice = te::build_factory_voice(argv[1]);
  if (!voice) {
    std::fprintf(stderr, "no factory voice named \"%s\"\n", argv[1]);
    return 1;
  }
  void* factory = tessarynth::get_plugin_factory();
  void* component = nullptr;
  v::table_of<v::IPluginFactory2Vtbl>(factory).createInstance(
      factory, reinterpret_cast<const char*>(tessarynth::kClassId.data()),
      reinterpret_cast<const char*>(v::kIEditControllerIid.data()), &component);
  if (component == nullptr) return 1;
  const auto& controller = v::table_of<v::IEditControllerVtbl>(component);
  for (std::uint32_t id = 0; id < te::kParameterCount; ++id) {
    const double normalized = te::parameter_normalized_value(id, *voice);
    std::printf("%u %.9g\n", id, controller.normalizedParamToPlain(component, id, normalized));
  }
  controller.release(component);
  v::table_of<v::FUnknownVtbl>(factory).release(factory);
  return 0;
}
