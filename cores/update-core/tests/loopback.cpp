/*
 * Starts an HTTPS server with a chosen certificate and derives client settings from its port, so
 * tests use real host names without outside DNS. Release records are built from the body to be
 * served, which keeps size and hash in step with it.
 */
#include "loopback.hpp"

#include <span>

#include "project-core/files/sha256.hpp"
#include "scratch-dir/scratch_dir.hpp"

namespace update_core::test {

const https_test_server::TestPki& test_pki() {
  static scratch_dir::ScratchDir dir("update-pki");
  // Built on the first call and shared afterwards; the directory comes first because the
  // certificates are made under its path.
  static const https_test_server::TestPki pki = https_test_server::make_test_pki(dir.path());
  return pki;
}

Loopback::Loopback() : Loopback(test_pki().good) {}

Loopback::Loopback(const https_test_server::Certificate& cert) : server(cert) {
  const std::string port = std::to_string(server.port());
  settings.service_origin = "https://updates.merrow.test:" + port;
  settings.download_origin = "https://downloads.merrow.test:" + port;
  settings.ca_file = test_pki().ca.string();
  // The third name belongs to neither origin; it lets a test redirect to a foreign host that still
  // reaches this server.
  settings.resolve = {server.resolve_entry("updates.merrow.test"), server.resolve_entry("downloads.merrow.test"),
                      server.resolve_entry("other.merrow.test")};
}

std::string Loopback::download_url(const std::string& file) const {
  return settings.download_origin + "/downloads/merrow/" + file;
}

std::string sha256_hex_of(const std::string& bytes) {
  return project_core::sha256_hex(
      std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

Download release_for(const UpdateSettings& settings, const std::string& version, const std::string& body) {
  Download d;
  d.version = version;
  d.file_name = "merrow-" + version + "-linux-x64.AppImage";
  d.size = body.size();
  d.sha256 = sha256_hex_of(body);
  d.url = settings.download_origin + "/downloads/merrow/" + d.file_name;
  d.platform = "linux-x64";
  d.arch = "x86_64";
  d.kind = "appimage";
  return d;
}

}  // namespace update_core::test
