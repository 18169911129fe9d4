// The loopback HTTPS set-up of the network tests: certificates made once per test program,
// a scripted server, and the settings that reach it as updates.merrow.test and
// downloads.merrow.test.
#pragma once

#include <memory>
#include <string>

#include "https-test-server/https_test_server.hpp"
#include "update-core/release_feed.hpp"
#include "update-core/update_settings.hpp"

namespace update_core::test {

const https_test_server::TestPki& test_pki();

struct Loopback {
  explicit Loopback(const https_test_server::Certificate& cert);
  Loopback();
  https_test_server::HttpsServer server;
  UpdateSettings settings;
  std::string download_url(const std::string& file) const;
};

// A release record for `body` served at the download origin.
Download release_for(const UpdateSettings& settings, const std::string& version, const std::string& body);

std::string sha256_hex_of(const std::string& bytes);

}  // namespace update_core::test
