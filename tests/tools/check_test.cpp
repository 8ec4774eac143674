#include <sys/resource.h>

#include <boost/json/parse.hpp>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <thread>

#include "tests/http/http_world.hpp"
#include "tools/check/endpoint.hpp"
#include "tools/check/picture_cost.hpp"
#include "tools/check/settings.hpp"
#include "vision/client/http/internal/endpoint.hpp"

namespace vision {
namespace asio = boost::asio;
namespace {

using check::Checklist;
using test::ScopedEnv;

struct Check : testing::Test {
  const test::ScratchDirectory scratch;
};

std::string text_of(const Checklist& list) {
  const char* const levels[] = {"ok", "warning", "failure"};
  std::string out;
  for (const auto& finding : list.findings()) {
    out += std::string(levels[static_cast<int>(finding.level)]) + " " + finding.subject + ": " + finding.text + "\n";
    EXPECT_EQ(finding.advice.empty(), finding.level == check::Finding::Level::ok) << finding.subject;
  }
  EXPECT_EQ(list.json().find("secret"), std::string::npos) << list.json();
  return out;
}

// Runs a blocking check beside the loop of its servers.
template <class Check>
std::string beside(asio::io_context& io, const std::string& url, const Check& run,
                   const HttpOptions& options = HttpOptions()) {
  Checklist list(true);
  io.restart();
  std::thread loop([&io, work = asio::make_work_guard(io)] { io.run(); });
  const auto endpoint = check::make_endpoint(list, test::api_key, HttpOptions(options).base_url(url));
  if (endpoint) run(list, *endpoint);
  io.stop();
  loop.join();
  return text_of(list);
}

TEST_F(Check, ConnectionsThatDoNotComeAboutNameThePartThatFailed) {
  using test::ScriptedServer;
  asio::io_context io;
  auto tls = test::tls_server("own", "localhost"), expired_tls = test::tls_server("old", "localhost", -1);
  ScriptedServer plain(io, {{test::ok}}), good(io, {{test::ok}}, &tls), expired(io, {{test::ok}}, &expired_tls);
  // Bound, so that nothing else takes the port, and not listening.
  const asio::ip::tcp::socket bound(io, {asio::ip::address_v4::loopback(), 0});
  const std::string closed = "https://127.0.0.1:" + std::to_string(bound.local_endpoint().port());
  const std::string proxy = "http://user:secret@" + closed.substr(closed.find("//") + 2);
  const struct {
    std::string url, ca_file, proxy;
    std::vector<std::string> said;
  } cases[] = {
      {plain.url(), "", "", {"ok dns: ", "ok tcp: ", "ok proxy: none", "ok tls: not used"}},
      {good.url("localhost"), "own.pem", "", {"ok dns: localhost", "ok tcp: ", "ok tls: trusted"}},
      {good.url("localhost"), "", "", {"failure tls: the certificate is not trusted: ", "self-signed"}},
      {good.url("127.0.0.1"), "own.pem", "", {"failure tls: the certificate is not trusted: ", "host"}},
      {expired.url("localhost"), "old.pem", "", {"failure tls: the certificate is not trusted: ", "expired"}},
      {good.url("localhost"), "none.pem", "", {"failure tls: ", "none.pem"}},
      {plain.url("127.0.0.1", "https"), "", "", {"failure tls: "}},
      {closed, "", "", {"failure tcp: ", "Connection refused"}},
      {"https://endpoint.invalid", "", "", {"failure dns: ", "endpoint.invalid"}},
      {"https://endpoint.invalid", "", proxy, {"failure proxy: 127.0.0.1:", "Connection refused"}},
      {"https://endpoint.invalid", "", "http://secret:x@proxy.invalid", {"failure proxy: ", "proxy.invalid"}},
      {"https://endpoint.invalid", "", "http://user:se/cret@proxy", {"failure proxy: ", "the proxy in https_proxy "}},
      {"https://endpoint.invalid", "", "http://user:secret@proxy:p", {"failure proxy: ", "the proxy in https_proxy "}},
      {"https://endpoint.invalid", "", "htp://user:secret@proxy", {"failure proxy: ", "the proxy in https_proxy "}},
      {"https://u:secret@endpoint.invalid", "", "", {"failure endpoint: ", "user name"}},
      {"ftp://endpoint.invalid", "", "", {"failure endpoint: ", "must begin with https"}},
  };
  for (const auto& c : cases) {
    const ScopedEnv variable("https_proxy", c.proxy.empty() ? std::nullopt : std::optional(c.proxy));
    HttpOptions options;
    if (!c.ca_file.empty()) options.ca_file(c.ca_file);
    const std::string said = beside(io, c.url, &check::check_connection, options);
    for (const auto& part : c.said) EXPECT_THAT(said, test::HasSubstr(part)) << c.url << " " << c.ca_file;
  }
}

TEST_F(Check, AModelIsAskedThroughTokenCounting) {
  const auto error = [](const std::string& type, const std::string& message) {
    return R"({"type":"error","error":{"type":")" + type + R"(","message":")" + message + R"("}})";
  };
  const struct {
    std::string status, body, said;
  } cases[] = {
      {"200 OK", R"({"input_tokens": 1501})", "ok model: model-x accepts the request, with 1500 tokens of text"},
      {"200 OK", R"({"tokens": 5})",
       "warning model: model-x: the token-counting endpoint did not return a token count"},
      {"400 Bad Request", error("invalid_request_error", "tool_choice forces a tool: not supported"),
       "failure model: model-x: "},
      {"401 Unauthorized", error("authentication_error", "invalid x-api-key"), "failure key: model-x: "},
      {"403 Forbidden", error("permission_error", "not this one"), "failure key: model-x: "},
      {"404 Not Found", error("not_found_error", "model: model-x"), "failure model: model-x: "},
      {"404 Not Found", "<html>", "warning model: model-x: not checked: the endpoint has no token counting (HTTP 404)"},
      {"529 Overloaded", error("overloaded_error", "Overloaded"), "warning model: model-x: no answer now: "},
  };
  asio::io_context io;
  for (const auto& c : cases) {
    test::ScriptedServer server(io, {{test::response(c.status, c.body)}});
    const std::string said = beside(io, server.url(), [](Checklist& list, const check::Endpoint& endpoint) {
      check::check_model(list, endpoint, "model-x");
    });
    EXPECT_THAT(said, test::HasSubstr(c.said)) << c.status;
    ASSERT_EQ(server.requests.size(), 1u);
    const auto& request = server.requests[0];
    EXPECT_EQ(request.target(), "/v1/messages/count_tokens");
    const auto sent = boost::json::parse(request.body()).as_object();
    EXPECT_FALSE(sent.contains("max_tokens"));
    EXPECT_TRUE(sent.contains("tool_choice") && sent.contains("thinking") && sent.contains("system"));
  }
}

TEST_F(Check, SettingsThatTheLibraryWouldIgnoreAreFailures) {
  const struct {
    const char *name, *value;
    std::string said;
  } cases[] = {
      {"KX_VISION_TIER", "tire2", "failure tier: off: KX_VISION_TIER is \"tire2\""},
      {"KX_VISION_TIER", " ACT ", "ok tier: tier2"},
      {"KX_VISION_TIER", nullptr, "warning tier: off"},
      {"KX_VISION_TIMEOUT_S", "2 s", "failure timeout: 20 s per call: KX_VISION_TIMEOUT_S is \"2 s\""},
      {"KX_VISION_TIMEOUT_S", "-1", "failure timeout: "},
      {"KX_VISION_TIMEOUT_S", "7.5", "ok timeout: 7.5 s per call"},
      {"ANTHROPIC_API_KEY", "a secret", "failure key: the API key from the environment variable ANTHROPIC_API_KEY"},
      {"ANTHROPIC_API_KEY", "secret-0123456789", "ok key: found in ANTHROPIC_API_KEY, 17 characters"},
      {"ANTHROPIC_API_KEY", "'secret-0123456789'", "warning key: found in ANTHROPIC_API_KEY, 19 characters"},
      {"ANTHROPIC_API_KEY", nullptr, "failure key: no key"},
      {"KX_VISION_SHADOW_LOG", "file/log.jsonl", "failure log: "},
      {"KX_VISION_SHADOW_LOG", "new/folders/log.jsonl", "ok log: "},
      {"KX_VISION_FIXTURE_AUTO", "yes", "ok fixtures: "},
  };
  std::ofstream("file") << "x";
  for (const auto& c : cases) {
    const ScopedEnv variable(c.name, c.value ? std::optional<std::string>(c.value) : std::nullopt);
    Checklist list(true);
    check::check_switches(list);
    check::check_folders(list);
    check::check_key(list);
    EXPECT_THAT(text_of(list), test::HasSubstr(c.said)) << c.name;
  }
  EXPECT_FALSE(std::filesystem::exists("new")) << "a check leaves nothing behind";
}

TEST_F(Check, AFullDiskIsFoundBeforeARecordIsLost) {
  std::signal(SIGXFSZ, SIG_IGN);
  rlimit before{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &before), 0);
  rlimit none = before;
  none.rlim_cur = 4096;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &none), 0);
  Checklist list(true);
  check::check_folders(list);
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &before), 0);
  EXPECT_THAT(text_of(list), test::HasSubstr("cannot be written: File too large"));
}

TEST_F(Check, PicturesAreShrunkAsTheServiceShrinksThem) {
  const report::PictureLimits usual, large{2576, 4784};
  const struct {
    std::int64_t width, height;
    report::PictureLimits limits;
    check::SeenPicture seen;
  } cases[] = {
      {1280, 800, usual, {1280, 800, 1334, false}},   {1280, 720, usual, {1280, 720, 1196, false}},
      {1440, 900, usual, {1389, 868, 1550, true}},    {1920, 1080, usual, {1456, 819, 1560, true}},
      {1920, 1080, large, {1920, 1080, 2691, false}}, {2560, 1600, usual, {1389, 868, 1550, true}},
      {2560, 1600, large, {2420, 1512, 4698, true}},  {1, 1, usual, {1, 1, 1, false}},
      {100'000, 1, usual, {1568, 1, 56, true}},
  };
  for (const auto& c : cases) {
    const auto seen = check::seen_picture(c.width, c.height, c.limits);
    EXPECT_EQ(std::tie(seen.width, seen.height, seen.tokens, seen.shrunk),
              std::tie(c.seen.width, c.seen.height, c.seen.tokens, c.seen.shrunk))
        << c.width << "x" << c.height;
  }
}

}  // namespace
}  // namespace vision
