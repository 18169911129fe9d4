// One preset of a hosted plug-in as the plug-in services list it: the probe child's program
// entries (vst3-host-core reads its reply) or an in-process instance's program lists.
#pragma once

#include <cstdint>
#include <string>

namespace merrow_engine {

// One preset of one of the plug-in's program lists.
struct PluginPresetInfo {
  std::uint64_t index = 0;  // position in its program list
  std::int32_t list_id = 0;  // the program list that holds it
  std::string name;
  std::string category;
  bool is_user = false;

  friend bool operator==(const PluginPresetInfo&, const PluginPresetInfo&) = default;
};

}  // namespace merrow_engine
