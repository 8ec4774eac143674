#include "tests/http/http_world.hpp"
#include "tests/support/log_capture.hpp"
#include "tests/support/scripted.hpp"
#include "vision/replay/cassette_client.hpp"
#include "vision/text/internal/json_text.hpp"

namespace vision {
namespace {

using namespace test;

const std::string canary = "sk-canary/0123+45.67~";

std::vector<Reply> replies(const std::string& echo) {
  const std::string quoted =
      echo.find('\\') == echo.npos ? text::to_json(boost::json::value(echo)) : "\"" + echo + "\"";
  const std::string header = "request-id: " + echo + "\r\nlocation: http://x/" + echo + "\r\n";
  std::vector<Reply> out;
  for (const char* status : {"200 OK", "204 X", "302 X", "400 X", "401 X", "429 X", "500 X", "999 X"}) {
    const std::string body = R"({"error": {"type": )" + quoted + R"(, "message": )" + quoted + "}}";
    for (const std::string& text : {body, echo, std::string(190, 'x') + echo, "[" + quoted + "]"}) {
      out.push_back({response(status, text, header)});
    }
    out.push_back({response(status, echo, "content-encoding: " + echo + "\r\n")});
    out.push_back(
        {std::string("HTTP/1.1 ") + status + "\r\ncontent-length: 99\r\n\r\n" + echo.substr(0, 20), Then::close});
  }
  out.push_back({"HTTP/1.1 200 " + echo + "\r\n" + header + "content-length: 9\r\n\r\n" + echo, Then::close});
  out.push_back({echo + "\r\n\r\n", Then::close});
  out.push_back({"HTTP/1.1 200 OK\r\ncontent-length: " + echo + "\r\n\r\n", Then::close});
  out.push_back({response("200 OK", tool_call(R"({"action": )" + quoted + R"(, "reason": )" + quoted + R"(, "key": )" +
                                              quoted + R"(, "text": [)" + quoted + R"(], "confidence": 1})"))});
  return out;
}

std::string everything_below(const std::filesystem::path& folder) {
  std::string out;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
    out += entry.path().string() + "\n" + (entry.is_regular_file() ? read_file(entry.path()) : "") + "\n";
  }
  return out;
}

// The vision block of an observation, but for how long it took.
std::string observed(VisionClient& client,
                     const std::function<boost::json::object(asio::awaitable<boost::json::object>)>& run) {
  ScriptedPage page;
  ObserverOptions options({{"phase", 2}}, "site");
  options.vision(client);
  boost::json::object block = run(observe_only(page, options)).at("vision").as_object();
  for (const char* duration : {"latency_ms", "elapsed_ms"}) block.erase(duration);
  return text::to_json(block);
}

// Every exchange is recorded too, and replayed without the server.
TEST(Canary, TheKeyGoesNowhereButIntoTheRequest) {
  TestRegistry::instance();
  const ScratchDirectory here;
  const ScopedEnv fixtures("KX_VISION_FIXTURE_AUTO", "1");
  const LogCapture log(spdlog::level::trace);
  const auto tells_nothing = testing::Not(HasSubstr("canary"));
  for (const std::string& echo : {canary, std::string(R"(sk-canary\/0123+45.67~)")}) {
    for (const Reply& reply : replies(echo)) {
      asio::io_context io;
      ScriptedServer server(io, {reply});
      const auto http = std::make_shared<HttpMessagesClient>(canary, HttpOptions().base_url(server.url()));
      const auto tape = std::make_shared<Cassette>("tape", CassetteOptions().mode(CassetteMode::all));
      VisionClient client(std::make_shared<CassetteClient>(tape, http));
      const std::string recorded = observed(
          client, [&io](auto operation) { return Running(io, std::move(operation), [&io] { io.run_one(); }).get(); });
      VirtualLoop loop;
      const auto replay = std::make_shared<Cassette>("tape", CassetteOptions().mode(CassetteMode::none));
      VisionClient again(std::make_shared<CassetteClient>(replay));
      EXPECT_EQ(observed(again, [&loop](auto operation) { return loop.run(std::move(operation)); }), recorded);
      EXPECT_THAT(everything_below("tape"), testing::AllOf(HasSubstr("create"), tells_nothing));
      for (const auto* counters : {&client.metrics.failures_by_reason, &client.metrics.by_model}) {
        for (const auto& [name, count] : *counters) EXPECT_THAT(name, tells_nothing);
      }
      EXPECT_EQ(server.requests.at(0)["x-api-key"], canary);
    }
  }
  EXPECT_THAT(everything_below("."), testing::AllOf(HasSubstr(".png"), HasSubstr(".jsonl"), tells_nothing));
  EXPECT_THAT(log.lines(), testing::Each(tells_nothing));
}

// What is like a key, or a part of one, stays: an answer is not censored.
TEST(Canary, OnlyWholeKeysAreRemovedFromAnswers) {
  const std::string key = "sk-ant-api03-AbCdEfGhIjKlMnOp";
  const std::tuple<std::string, std::string, std::string> rows[] = {
      {key, "a " + key + ", " + key, "a [API key], [API key]"},
      {key, key.substr(0, key.size() - 1), key.substr(0, key.size() - 1)},
      {key, "keys begin with sk-ant-a", "keys begin with sk-ant-a"},
      {key, "736b2d61", "736b2d61"},
      {key, "see c2stYW50", "see c2stYW50"},
      {"placeholder", "a placeholder", "a placeholder"},
  };
  const LogCapture log;
  for (const auto& [used, text, expected] : rows) {
    asio::io_context io;
    ScriptedServer server(io, {{response("200 OK", R"({"stop_reason":"refusal","text":")" + text + "\"}")}});
    HttpMessagesClient client(used, HttpOptions().base_url(server.url()));
    EXPECT_EQ(ask(io, client), R"({"stop_reason":"refusal","text":")" + expected + "\"}");
  }
  std::vector<std::string> lines(std::size(rows),
                                 "debug: vision: the answer ended with stop_reason refusal (request unknown)");
  lines.insert(lines.end() - 1,
               "info: vision: the API key has fewer than 16 characters and is not removed from answers and errors");
  EXPECT_EQ(log.lines(), lines);
}

}  // namespace
}  // namespace vision
