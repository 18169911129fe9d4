// Probe child replies: the classes and presets replies our own children write, an error
// reply, and near misses the parser must refuse.
#include <string>

#include "seed_files.hpp"
#include "vst3-host-core/probe.hpp"

namespace corpus_gen {

// Valid replies come from the library's own serializers and follow the format when it changes; the
// refused ones are literal texts that must be kept up by hand.
void write_probe_seeds(const std::filesystem::path& root) {
  const SeedDir out(root, kProbeReplyTarget);
  vst3_host_core::DiscoveredClass a;
  a.uid = "0123456789abcdef0123456789abcdef";
  a.name = "Comp \xC3\xA9t\xC3\xA9";
  a.vendor = "Vendor";
  a.version = "1.2.3";
  a.sub_categories = "Fx|Dynamics";
  // Starting from a copy leaves the two classes different only in uid and product_id, which is not
  // set on the first.
  vst3_host_core::DiscoveredClass b = a;
  b.uid = "fedcba9876543210fedcba9876543210";
  b.product_id = "tessarynth";
  out.write("classes.json", vst3_host_core::probe_reply_text(std::vector{a, b}));
  // The element type is spelled out because an empty braced list gives nothing to deduce it from.
  out.write("no-classes.json", vst3_host_core::probe_reply_text(std::vector<vst3_host_core::DiscoveredClass>{}));
  out.write("error.json", vst3_host_core::probe_reply_text(
                              std::unexpected(vst3_host_core::HostError::class_count(-1))));
  std::vector<vst3_host_core::ProgramEntry> presets = {{"Warm", "Factory", 0, 7, false},
                                                       {"Mine", "User", 3, 7, true}};
  out.write("presets.json", vst3_host_core::presets_reply_text(presets));
  out.write("bad-uid.json",
            R"({"version":1,"result":{"Ok":[{"uid":"xyz","name":"n","vendor":"v","version":"1","sub_categories":"Fx","ostrel_product_id":null}]}})");
  out.write("wrong-version.json", R"({"version":2,"result":{"Ok":[]}})");
  // Ok and Err both appear here, though a result is one or the other.
  out.write("both.json", R"({"version":1,"result":{"Ok":[],"Err":"x"}})");
  out.write("extra-key.json", R"({"version":1,"result":{"Ok":{"presets":[]}},"more":0})");
}

}  // namespace corpus_gen
