/*
 * Checks the scanner that inspects VST3 bundles in a child process, so that a crash or hang in a
 * plug-in becomes an error text in the parent. The tests work upwards: first the raw child run
 * with its size limit, exit codes and cancellation, then whole bundles probed through fixture
 * libraries, then the JSON replies on their own. Bundles are built in scratch directories from
 * prebuilt fixtures, each chosen by a tag that sets its behaviour. The reply tests need no child:
 * they write text, read it back and compare refusals word for word. A second group does the same
 * for the preset listing, where the child also creates an instance.
 */
#include <gtest/gtest.h>
#include <signal.h>

#include <cstdlib>
#include <fstream>

#include "scratch-dir/scratch_dir.hpp"
#include "test_paths.hpp"
#include "vst3-host-core/probe.hpp"

namespace probe_test {

namespace {

namespace fs = std::filesystem;

// The children answer at once; a minute keeps a loaded machine from timing them out.
vst3_host_core::ScannerConfig fixture_config(std::chrono::milliseconds timeout = std::chrono::seconds(60)) {
  // The fixture executable stands in for the real scanner program. A test that wants the
  // production time limit has to pass it in, as the hanging-child test does.
  vst3_host_core::ScannerConfig config;
  config.program = VST3_PROBE_FIXTURE;
  config.timeout = timeout;
  return config;
}
std::string probe_fixture(const std::string& tag) { return std::string(VST3_FIXTURE_DIR) + "/fixture-" + tag + ".so"; }
// Builds the Linux bundle layout. The library inside must carry the bundle's own name, so "Good"
// becomes Good.vst3/Contents/x86_64-linux/Good.so, while `tag` picks which fixture is copied
// there. A missing fixture makes copy_file throw, which fails the test at once.
fs::path make_bundle(const fs::path& dir, const std::string& name, const std::string& tag) {
  fs::path bundle = dir / (name + ".vst3");
  fs::create_directories(bundle / "Contents/x86_64-linux");
  fs::copy_file(probe_fixture(tag), bundle / "Contents/x86_64-linux" / (name + ".so"));
  return bundle;
}
// The span borrows the string's memory. Passing a temporary works because it lives until the end
// of the full expression that holds the parse call; storing the span beyond that would leave it
// dangling.
std::span<const std::uint8_t> bytes(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// The limit is 4 MiB, 4 * 1024 * 1024 = 4194304 bytes. A reply of exactly that size is returned
// whole, and one more byte turns the run into an error instead of a shortened reply.
TEST(ProbeChild, ReplySizeLimitIsInclusive) {
  sync_core::CancelToken cancel;
  auto exact = vst3_host_core::run_probe_child(fixture_config(), {"reply", "4194304"}, cancel);
  ASSERT_TRUE(exact) << exact.error().display();
  EXPECT_EQ(exact->size(), 4194304u);
  // The unqualified call resolves through argument-dependent lookup, since the config argument's
  // type lives in vst3_host_core.
  auto over = run_probe_child(fixture_config(), {"reply", "4194305"}, cancel);
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error().display(), "VST3 scanner reply exceeded 4194304 bytes");
}

TEST(ProbeChild, ExitStatusesAndLaunchFailures) {
  sync_core::CancelToken cancel;
  // A non-zero exit is an error whatever the child wrote, and the code is kept in the text so that
  // different endings can be told apart.
  auto three = vst3_host_core::run_probe_child(fixture_config(), {"exit", "3"}, cancel);
  ASSERT_FALSE(three);
  EXPECT_EQ(three.error().display(), "VST3 scanner exited with exit status: 3");
  // Probe mode with one operand is a usage error.
  auto usage = run_probe_child(fixture_config(), {"--vst3-probe", "/x"}, cancel);
  ASSERT_FALSE(usage);
  EXPECT_EQ(usage.error().display(), "VST3 scanner exited with exit status: 2");

  // Here the program itself cannot be started, so there is no exit status to report. The text
  // names the path and the system's reason instead.
  vst3_host_core::ScannerConfig missing;
  missing.program = "/nonexistent/merrow";
  auto launch = run_probe_child(missing, {"--vst3-probe", "/a", "/b"}, cancel);
  ASSERT_FALSE(launch);
  EXPECT_EQ(launch.error().display(),
            "could not launch VST3 scanner /nonexistent/merrow: No such file or directory");

  // The token is cancelled before the run begins. The child asked for would exit with 0, so the
  // error can come from the token alone.
  auto token = sync_core::cancel_token_new();
  sync_core::cancel(token);
  auto cancelled = run_probe_child(fixture_config(), {"exit", "0"}, token);
  ASSERT_FALSE(cancelled);
  EXPECT_EQ(cancelled.error().display(), "VST3 scan cancelled");
}

TEST(ProbeChild, WithoutASocketOnStandardInputTheChildEndsWithCodeOne) {
  // Both operands are present, so this gets past the usage check that ends with code 2. What
  // differs from a normal run is standard input, which is /dev/null and not the socket the child
  // expects.
  std::string cmd = std::string(VST3_PROBE_FIXTURE) + " --vst3-probe /a /b </dev/null >/dev/null 2>&1";
  int status = std::system(cmd.c_str());
  // std::system returns a wait status and not the exit code. WEXITSTATUS has a meaning only after
  // WIFEXITED has confirmed a normal end.
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 1);
}

TEST(ProbeBundle, GoodBundleAnswersItsClasses) {
  scratch_dir::ScratchDir dir("vst3-probe");
  fs::path bundle = make_bundle(dir.path(), "Good", "good");
  auto classes = vst3_host_core::probe_bundle(fixture_config(), bundle, sync_core::CancelToken{});
  ASSERT_TRUE(classes) << classes.error().display();
  ASSERT_EQ(classes->size(), 1u);
  EXPECT_EQ((*classes)[0].name, "Fixture good");
  // The two paths are not part of the child's reply. The parent fills them in from the bundle it
  // was asked to probe, which is why they match the paths built here.
  EXPECT_EQ((*classes)[0].bundle_path, bundle.string());
  EXPECT_EQ((*classes)[0].module_file, (bundle / "Contents/x86_64-linux/Good.so").string());
}

TEST(ProbeBundle, CrashesAndLoadFailuresBecomeFailureTexts) {
  scratch_dir::ScratchDir dir("vst3-probe");
  // The fixture aborts inside the child, and this process lives on to read the signal from the
  // wait status. Just the start of the text is compared, so whatever may follow the signal name
  // does not matter.
  fs::path abort_bundle = make_bundle(dir.path(), "Abort", "abort");
  auto crashed = vst3_host_core::probe_bundle(fixture_config(), abort_bundle, sync_core::CancelToken{});
  ASSERT_FALSE(crashed);
  EXPECT_TRUE(crashed.error().display().starts_with(
      "VST3 scanner exited with signal: 6 (SIGABRT)"))
      << crashed.error().display();

  // In contrast to the abort, this child survives the refusal and reports it in its reply, so the
  // error is an inspection failure with the loader's own text and not an exit status.
  fs::path refused = make_bundle(dir.path(), "Refused", "entryfalse");
  auto failed = probe_bundle(fixture_config(), refused, sync_core::CancelToken{});
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().display(),
            "VST3 factory inspection failed: failed to load VST3 library " +
                (refused / "Contents/x86_64-linux/Refused.so").string() +
                ": ModuleEntry returned false");
}

TEST(ProbeBundle, HangingChildTimesOutAndIsGone) {
  scratch_dir::ScratchDir dir("vst3-probe");
  fs::path bundle = make_bundle(dir.path(), "Hang", "hang");
  // The variable is set before the launch so that the child inherits it and the fixture can leave
  // its process id in the file. It is unset right after the probe so that children of later tests
  // do not inherit it.
  fs::path pid_file = dir / "pid";
  ::setenv("VST3_FIXTURE_PID_FILE", pid_file.c_str(), 1);
  // Uses the default timeout of a fresh ScannerConfig in place of the helper's minute. The
  // expected text pins that default to 8 seconds, and the test takes about that long.
  auto r = vst3_host_core::probe_bundle(fixture_config(vst3_host_core::ScannerConfig{}.timeout), bundle,
                                        sync_core::CancelToken{});
  ::unsetenv("VST3_FIXTURE_PID_FILE");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().display(), "VST3 scan timed out after 8s");
  // A missing or empty file leaves 0 here. The check for a positive id matters because kill with
  // pid 0 addresses the caller's own process group, which exists, and would say nothing about the
  // child.
  int pid = 0;
  std::ifstream(pid_file) >> pid;
  ASSERT_GT(pid, 0);
  // Signal 0 delivers nothing and just tests whether the process exists. A killed but unreaped
  // child would still be found, so ESRCH shows that the parent has also waited for it.
  EXPECT_EQ(::kill(pid, 0), -1);  // killed and reaped, no zombie left
  EXPECT_EQ(errno, ESRCH);
}

TEST(ProbeReply, WrittenReplyIsCompactAndReadsBack) {
  vst3_host_core::DiscoveredClass c;
  c.uid = "0123456789abcdef0123456789abcdef";
  c.name = "Comp";
  c.vendor = "V";
  c.version = "1";
  c.sub_categories = "Fx";
  c.product_id = "tessarynth";
  // The text is compared byte for byte, so key order and the absence of blanks are part of the
  // contract. The product id travels under the key "ostrel_product_id".
  std::string text = vst3_host_core::probe_reply_text(std::vector{c});
  EXPECT_EQ(text,
            R"({"version":1,"result":{"Ok":[{"uid":"0123456789abcdef0123456789abcdef","name":"Comp",)"
            R"("vendor":"V","version":"1","sub_categories":"Fx","ostrel_product_id":"tessarynth"}]}})");
  auto back = vst3_host_core::parse_probe_reply(bytes(text), "/b", "/m");
  ASSERT_TRUE(back);
  // These three fields are not in the written text. The reader supplies the category as a constant
  // and takes both paths from its arguments, so they must be set on `c` before the comparison with
  // the parsed class.
  c.category = "Audio Module Class";
  c.bundle_path = "/b";
  c.module_file = "/m";
  EXPECT_EQ(back->at(0), c);
  // An empty list is still a success, written as an empty "Ok" array. A failure goes out as its
  // display text under "Err", so the error's type does not survive the trip.
  EXPECT_EQ(vst3_host_core::probe_reply_text(std::vector<vst3_host_core::DiscoveredClass>{}),
            R"({"version":1,"result":{"Ok":[]}})");
  EXPECT_EQ(probe_reply_text(std::unexpected(vst3_host_core::HostError::missing_factory("/m.so"))),
            R"({"version":1,"result":{"Err":"VST3 module does not export GetPluginFactory: /m.so"}})");
}

TEST(ProbeReply, ParsingRules) {
  const std::string uid = "0123456789abcdef0123456789abcdef";
  // Builds one valid class object and puts `extra` before the closing brace. The caller therefore
  // has to begin `extra` with a comma, as in `,"extra":1`.
  auto klass = [&](std::string extra) {
    return R"({"uid":")" + uid + R"(","name":"n","vendor":"v","version":"1","sub_categories":"s")" +
           extra + "}";
  };
  auto reply = [](std::string list) { return R"({"version":1,"result":{"Ok":[)" + list + "]}}"; };
  // Each row breaks one rule of an otherwise well-formed reply. Unknown and repeated keys are both
  // refused here, whereas the reader of preset replies skips unknown keys inside a preset.
  struct Case {
    std::string text;
    std::string error;  // empty: accepted
  } cases[] = {
      {reply(klass("")), ""},
      {reply(klass(R"(,"ostrel_product_id":null)")), ""},
      {R"({"version":2,"result":{"Ok":[]}})", "invalid VST3 scanner reply: unsupported version 2"},
      {R"({"version":1,"result":{"Err":"boom"}})", "VST3 factory inspection failed: boom"},
      {reply(klass(R"(,"extra":1)")), "invalid VST3 scanner reply: unknown field `extra` in struct FactoryClass"},
      {R"({"version":1,"version":1,"result":{"Ok":[]}})", "invalid VST3 scanner reply: duplicate field `version`"},
      {R"({"version":1})", "invalid VST3 scanner reply: missing field `result` in struct Reply"},
      {reply(klass(R"(,"name":"again")")), "invalid VST3 scanner reply: duplicate field `name`"},
      {reply(klass("")) + " x", "invalid VST3 scanner reply: trailing characters"},
      {reply(R"({"uid":"zz","name":"n","vendor":"v","version":"1","sub_categories":"s"})"),
       "invalid VST3 scanner reply: invalid VST3 UID string: zz"},
  };
  for (const auto& c : cases) {
    auto r = vst3_host_core::parse_probe_reply(bytes(c.text), "/b", "/m");
    if (c.error.empty()) {
      EXPECT_TRUE(r) << c.text << ": " << r.error().display();
      if (r) {
        // Both accepted rows, one without the product key and one with an explicit null, must give
        // an absent id and not an empty string.
        EXPECT_EQ(r->at(0).product_id, std::nullopt);
      }
    } else {
      ASSERT_FALSE(r) << c.text;
      EXPECT_EQ(r.error().display(), c.error);
    }
  }
  // For broken JSON just the kind is fixed, so the parser's own wording stays free to change.
  auto garbage = vst3_host_core::parse_probe_reply(bytes("{not json"), "/b", "/m");
  ASSERT_FALSE(garbage);
  EXPECT_EQ(garbage.error().kind, vst3_host_core::ScanErrorKind::InvalidReply);

  std::string many;
  // The comma goes before each element except the first, which keeps the list valid JSON. With
  // 4097 valid classes the size of the list is the one thing left to refuse.
  for (int i = 0; i < 4097; ++i) many.append(i ? "," : "").append(klass(""));
  auto too_many = vst3_host_core::parse_probe_reply(bytes(reply(many)), "/b", "/m");
  ASSERT_FALSE(too_many);
  EXPECT_EQ(too_many.error().display(), "invalid VST3 scanner reply: too many classes");
}

TEST(ScanWithProbeChildren, ZamPluginsReportSeventeenClasses) {
  if (!fs::exists("/usr/lib/vst3/ZamComp.vst3"))
    GTEST_SKIP() << "zam-plugins is not installed (scripts/setup.sh installs it)";
  // Scans the whole system folder, not just the package of interest. Any other plug-in installed
  // there that fails to scan also fails this test through the loop over the failures.
  auto report = vst3_host_core::scan_plugin_roots({"/usr/lib/vst3"}, sync_core::CancelToken{}, fixture_config());
  std::size_t zam = 0;
  // The comparison adds 0 or 1, so `zam` counts classes and not bundles. One bundle may contribute
  // several.
  for (const auto& c : report.classes) zam += c.bundle_path.starts_with("/usr/lib/vst3/Za");
  EXPECT_EQ(zam, 17u);
  for (const auto& f : report.failures) ADD_FAILURE() << f;
}

}  // namespace

namespace {

TEST(ProbePresets, UsageErrorsEndWithCodeTwo) {
  sync_core::CancelToken cancel;
  // Thirty-two hex digits make a well-formed class id, so the refusals below come from the number
  // under test and not from the id.
  const std::string uid(32, 'a');
  // The block sizes cover a negative number, a sign without digits, trailing letters, an empty
  // argument and a value near 1e23, which does not fit in 64 bits. All of them must end as usage
  // errors, before the made-up paths come into play.
  for (std::string block : {"-1", "+", "12a", "", "99999999999999999999999"}) {
    auto r = vst3_host_core::run_probe_child(fixture_config(),
                                             {"--vst3-presets", "/b", "/m", uid, "Merrow", "48000", block}, cancel);
    ASSERT_FALSE(r) << block;
    EXPECT_EQ(r.error().display(), "VST3 scanner exited with exit status: 2") << block;
  }
  auto bad_rate = vst3_host_core::run_probe_child(
      fixture_config(), {"--vst3-presets", "/b", "/m", uid, "Merrow", "fast", "4096"}, cancel);
  ASSERT_FALSE(bad_rate);
  EXPECT_EQ(bad_rate.error().display(), "VST3 scanner exited with exit status: 2");
}

TEST(ProbePresets, ChildCreatesTheInstanceAndListsPrograms) {
  scratch_dir::ScratchDir dir("vst3-presets");
  fs::path bundle = make_bundle(dir.path(), "Delay", "delay");
  // The class id and module path come from a real probe, since the presets command needs both and
  // the ids are not spelled out in the test.
  auto classes = vst3_host_core::probe_bundle(fixture_config(), bundle, sync_core::CancelToken{});
  // The message looks at the result again because the check can also fail on a successful probe
  // with the wrong number of classes. Then there is no error to read.
  ASSERT_TRUE(classes && classes->size() == 1) << (classes ? "" : classes.error().display());
  // A leading plus sign on the block size is accepted by the child.
  auto args = std::vector<std::string>{"--vst3-presets", bundle.string(), (*classes)[0].module_file,
                                       (*classes)[0].uid, "Merrow", "48000", "+4096"};
  auto raw = vst3_host_core::run_probe_child(fixture_config(), args, sync_core::CancelToken{});
  ASSERT_TRUE(raw) << raw.error().display();
  // The raw reply is checked before the parsed one. A plug-in without programs answers with an
  // empty "Ok" list and not with an error.
  EXPECT_EQ(std::string(raw->begin(), raw->end()), R"({"version":1,"result":{"Ok":{"presets":[]}}})");

  auto presets =
      vst3_host_core::probe_presets(fixture_config(), (*classes)[0], "Merrow", 4096, 48000.0, sync_core::CancelToken{});
  ASSERT_TRUE(presets) << presets.error().display();
  EXPECT_TRUE(presets->presets.empty());

  // Module and paths stay valid and just the id changes, so the child loads the library and then
  // fails to find the class. The failure comes back through the reply as an inspection error.
  vst3_host_core::DiscoveredClass other = (*classes)[0];
  other.uid = std::string(32, 'b');
  auto missing = probe_presets(fixture_config(), other, "Merrow", 4096, 48000.0,
                               sync_core::CancelToken{});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().display(), "VST3 factory inspection failed: VST3 class " +
                                           other.uid + " was not found in module");
}

TEST(ProbePresets, ReplyTextAndReader) {
  // The braces run name, category, index, list id, user flag, which is not the order of the JSON
  // keys. The second entry has index 2 after index 0: indexes are stored as given and not derived
  // from the position in the list.
  std::vector<vst3_host_core::ProgramEntry> programs = {{"Init", "", 0, 5, false}, {"Mine", "User", 2, 5, true}};
  std::string text = vst3_host_core::presets_reply_text(programs);
  // An empty category is left out of the text altogether, as the first entry shows. The reader
  // puts an empty string back, so the round trip still compares equal.
  EXPECT_EQ(text, R"({"version":1,"result":{"Ok":{"presets":[{"index":0,"listId":5,"name":"Init","isUser":false},)"
                  R"({"index":2,"listId":5,"name":"Mine","category":"User","isUser":true}]}}})");
  auto back = vst3_host_core::parse_presets_reply(bytes(text));
  ASSERT_TRUE(back);
  EXPECT_EQ(back->presets, programs);
  // Unknown keys are ignored; duplicate keys are not.
  auto extra = vst3_host_core::parse_presets_reply(
      bytes(R"({"version":1,"result":{"Ok":{"presets":[{"index":1,"listId":0,"name":"x","isUser":false,"new":1}]}}})"));
  ASSERT_TRUE(extra);
  EXPECT_EQ(extra->presets.at(0).category, "");
  auto dup = vst3_host_core::parse_presets_reply(bytes(
      R"({"version":1,"result":{"Ok":{"presets":[{"index":1,"index":2,"listId":0,"name":"x","isUser":false}]}}})"));
  ASSERT_FALSE(dup);
  // Columns count from 1 and point at the last character read. The first `"index":1,` ends at
  // column 51 and the seven characters of the second key take it to 58, its closing quote.
  EXPECT_EQ(dup.error().display(), "invalid VST3 scanner reply: duplicate field `index` at line 1 column 58");
}

TEST(ProbePresets, WrittenNamesAndExtremeIdsReadBack) {
  // Covers what the writer must escape or keep: quotes inside a name, a letter outside ASCII, a
  // negative list id, the largest 32-bit id and an entry with an empty name.
  std::vector<vst3_host_core::ProgramEntry> programs = {{"L\u00e9ad \"1\"", "Vox", 2, -3, true},
                                                        {"", "", 0, 2147483647, false}};
  std::string text = vst3_host_core::presets_reply_text(programs);
  EXPECT_EQ(text, R"({"version":1,"result":{"Ok":{"presets":[{"index":2,"listId":-3,"name":"L)"
                  "\u00e9"
                  R"(ad \"1\"","category":"Vox","isUser":true},)"
                  R"({"index":0,"listId":2147483647,"name":"","isUser":false}]}}})");
  auto back = vst3_host_core::parse_presets_reply(bytes(text));
  ASSERT_TRUE(back) << back.error().display();
  EXPECT_EQ(back->presets, programs);

  // Keys in any order, unknown ones skipped, the extremes of index and listId.
  auto extremes = vst3_host_core::parse_presets_reply(bytes(R"({"result": {"Ok": {"presets": [
      {"index": 0, "listId": 7, "name": "Warm", "category": "Pads", "isUser": true},
      {"tags": ["x", {"y": null}], "isUser": false, "name": "Dry", "listId": -1,
       "index": 18446744073709551615}]}}, "version": 1})"));
  ASSERT_TRUE(extremes) << extremes.error().display();
  // 18446744073709551615 is 2^64 - 1, the largest 64-bit index, so it must be read as an integer
  // and not through a double, which would round it. The nested "tags" value checks that a skipped
  // key may hold a whole tree.
  EXPECT_EQ(extremes->presets, (std::vector<vst3_host_core::ProgramEntry>{
                                   {"Warm", "Pads", 0, 7, true}, {"Dry", "", 18446744073709551615ULL, -1, false}}));
}

// The reply read as written: required and optional keys, the array forms, and every refusal
// in the reader's own words with its position.
TEST(ProbePresets, ParsingRules) {
  // `error` leaves out the prefix shared by these refusals; the loop adds it before comparing.
  struct Case {
    std::string text;
    std::string error;  // empty: accepted
  };
  // Positions are part of the expected text, so changing a blank in an input moves them. In
  // `{"version": 256` the key, colon and blank take 12 characters and the number ends at column
  // 15. With several keys missing, the first is named, as `{}` shows. The unsupported version has
  // no position because it is judged after the reply has been read, and it wins over the "Err"
  // text beside it.
  const Case cases[] = {
      // The reply.
      {R"({"version": 1, "result": {"Err": "x"}, "host": 1})",
       "unknown field `host`, expected `version` or `result` at line 1 column 45"},
      {R"({"version": 1, "version": 1, "result": {"Err": "x"}})", "duplicate field `version` at line 1 column 24"},
      {R"({"result": {"Err": "x"}})", "missing field `version` at line 1 column 24"},
      {"{}", "missing field `version` at line 1 column 2"},
      {R"({"version": 1})", "missing field `result` at line 1 column 14"},
      {"[1]", "invalid length 1, expected struct Reply with 2 elements at line 1 column 3"},
      {R"([1, {"Err": "x"}, 3])", "trailing characters at line 1 column 19"},
      {R"([1, {"Err": "x"},])", "trailing comma at line 1 column 18"},
      {R"("reply")", "invalid type: string \"reply\", expected struct Reply at line 1 column 7"},
      // The version: a u8 when read, and only 1 taken.
      {R"({"version": 256, "result": {"Err": "x"}})", "invalid value: integer `256`, expected u8 at line 1 column 15"},
      {R"({"version": -1, "result": {"Err": "x"}})", "invalid value: integer `-1`, expected u8 at line 1 column 14"},
      {R"({"version": 1.0, "result": {"Err": "x"}})",
       "invalid type: floating point `1.0`, expected u8 at line 1 column 15"},
      {R"({"result": {"Err": "no \"programs\"\n"}, "version": 2})", "unsupported version 2"},
      // The result: one key, Ok or Err.
      {R"({"version": 1, "result": {"Maybe": 1}})", "unknown variant `Maybe`, expected `Ok` or `Err` at line 1 column 33"},
      {R"({"version": 1, "result": "Ok"})", "invalid type: unit variant, expected newtype variant at line 1 column 29"},
      {R"({"version": 1, "result": "Err"})", "invalid type: unit variant, expected newtype variant at line 1 column 30"},
      {R"({"version": 1, "result": {}})", "expected value at line 1 column 27"},
      {R"({"version": 1, "result": {"Err": "x", "Ok": {"presets": []}}})", "expected value at line 1 column 42"},
      {R"({"version": 1, "result": {"Err": 5}})", "invalid type: integer `5`, expected a string at line 1 column 34"},
      // The catalogue: "presets" only.
      {R"({"version": 1, "result": {"Ok": {"presets": [], "more": 1}}})",
       "unknown field `more`, expected `presets` at line 1 column 54"},
      {R"({"version": 1, "result": {"Ok": {"presets": [], "presets": []}}})", "duplicate field `presets` at line 1 column 57"},
      {R"({"version": 1, "result": {"Ok": {}}})", "missing field `presets` at line 1 column 34"},
      {R"({"version": 1, "result": {"Ok": {"presets": []}}})", ""},
      // The presets: index, listId and name required; category and isUser optional.
      {R"({"version": 1, "result": {"Ok": {"presets": [{"listId": 1, "name": "a"}]}}})",
       "missing field `index` at line 1 column 71"},
      {R"({"version": 1, "result": {"Ok": {"presets": [{"index": 1, "name": "a"}]}}})",
       "missing field `listId` at line 1 column 70"},
      {R"({"version": 1, "result": {"Ok": {"presets": [{"index": 1, "listId": 1}]}}})",
       "missing field `name` at line 1 column 70"},
      {R"({"version": 1, "result": {"Ok": {"presets": [{"index": -1}]}}})",
       "invalid value: integer `-1`, expected usize at line 1 column 57"},
      {R"({"version": 1, "result": {"Ok": {"presets": [{"listId": 2147483648}]}}})",
       "invalid value: integer `2147483648`, expected i32 at line 1 column 66"},
      {R"({"version": 1, "result": {"Ok": {"presets": [{"name": "a", "name": "b"}]}}})",
       "duplicate field `name` at line 1 column 65"},
      {R"({"version": 1, "result": {"Ok": {"presets": [{"isUser": 1}]}}})",
       "invalid type: integer `1`, expected a boolean at line 1 column 57"},
      {R"({"version": 1, "result": {"Ok": {"presets": [[1]]}}})",
       "invalid length 1, expected struct PluginPresetInfo with 5 elements at line 1 column 48"},
      {R"({"version": 1, "result": {"Ok": {"presets": [{"index": 1, "listId": -1, "name": "a"}]}}})", ""},
      // The text.
      {R"({"version": 1, "result": {"Err": "x"}} x)", "trailing characters at line 1 column 40"},
      {"{\"version\": 1,\n \"result\": {\"Err\": \"x\"", "EOF while parsing an object at line 2 column 22"},
      {"", "EOF while parsing a value at line 1 column 0"},
  };
  for (const Case& c : cases) {
    auto r = vst3_host_core::parse_presets_reply(bytes(c.text));
    // An accepted reply is mapped to an empty string, so one comparison covers both outcomes. It
    // is an EXPECT, so a wrong row does not hide the rows after it.
    EXPECT_EQ(r ? std::string() : r.error().display(),
              c.error.empty() ? std::string() : "invalid VST3 scanner reply: " + c.error)
        << c.text;
  }
  // An "Err" result is the child's own failure, with its text.
  auto failed = vst3_host_core::parse_presets_reply(bytes(R"({"version": 1, "result": {"Err": "no programs"}})"));
  ASSERT_FALSE(failed);
  // The kind separates a well-formed reply that carries a failure from a reply that could not be
  // read, which has the kind InvalidReply.
  EXPECT_EQ(failed.error().kind, vst3_host_core::ScanErrorKind::InspectionFailed);
  // The array forms, with the optional fields left off the end.
  auto arrays = vst3_host_core::parse_presets_reply(bytes(R"([1, {"Ok": [[[3, 4, "A"], [5, 6, "B", "C", true]]]}])"));
  ASSERT_TRUE(arrays) << arrays.error().display();
  // In the array form the values go by position: index, list id, name, category, user flag. `[3,
  // 4, "A"]` thus becomes index 3 in list 4, with an empty category and a false flag for the two
  // left out. The outer bracket after "Ok" is the catalogue itself and the next one its list of
  // presets.
  EXPECT_EQ(arrays->presets,
            (std::vector<vst3_host_core::ProgramEntry>{{"A", "", 3, 4, false}, {"B", "C", 5, 6, true}}));
}

}  // namespace

}  // namespace probe_test
