#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <set>
#include <thread>

#include "tests/http/http_world.hpp"
#include "tests/support/environment.hpp"
#include "vision/client/http/body_reader.hpp"

namespace vision {
namespace {

using namespace test;

std::string read_all(http::BodyReader& reader, std::size_t room) {
  std::string text;
  std::string buffer(room + 1, '#');
  while (const std::size_t size = reader.read(buffer.data(), room)) {
    EXPECT_EQ(buffer[room], '#') << "written past the room of " << room;
    text.append(buffer, 0, size);
  }
  return text;
}

TEST(BodyReader, GivesTheBodyInPiecesOfAnySizeAndFromAnyPlace) {
  for (const std::size_t image : {0u, 1u, 2u, 3u, 4u, 6u, 40u}) {
    const MessagesRequest request = make_request(image);
    const std::string body = request.body();
    for (const std::size_t room : {1u, 2u, 3u, 4u, 5u, 6u, 7u, 8u, 9u, 64u, 65536u}) {
      http::BodyReader reader(request);
      EXPECT_EQ(reader.size(), body.size());
      EXPECT_EQ(read_all(reader, room), body) << image << " bytes by " << room;
      for (std::size_t start = 0; start <= body.size(); start += room == 7 ? 1 : 997) {
        ASSERT_TRUE(reader.seek(start));
        EXPECT_EQ(read_all(reader, room), body.substr(start)) << "from " << start;
      }
      EXPECT_FALSE(reader.seek(body.size() + 1));
    }
  }
}

TEST(HttpClient, SendsTheBodyByteForByteOnOneConnection) {
  asio::io_context io;
  ScriptedServer server(io, {{ok}});
  HttpMessagesClient client = client_for(server);
  const std::size_t sizes[] = {0, 1, 2, 3, 100'000, 2'000'000};
  for (const std::size_t size : sizes) {
    const MessagesRequest request = make_request(size);
    EXPECT_EQ(ask(io, client, request), R"({"content":[]})");
    EXPECT_TRUE(server.requests.back().body() == request.body()) << size;
  }
  EXPECT_EQ(server.requests.size(), std::size(sizes));
  EXPECT_EQ(server.connections, 1);

  std::set<std::string> headers;
  for (const auto& field : server.requests[5].base()) {
    headers.insert(std::string(field.name_string()) + ": " + std::string(field.value()));
  }
  const std::set<std::string> expected = {"Host: " + server.url().substr(7),
                                          "accept: application/json",
                                          "accept-encoding: identity",
                                          "anthropic-version: 2023-06-01",
                                          "Content-Length: " + std::to_string(make_request(2'000'000).body().size()),
                                          "content-type: application/json",
                                          "user-agent: vision/0.1.0",
                                          "x-api-key: " + key};
  EXPECT_EQ(headers, expected);
  EXPECT_EQ(server.requests[5].method(), beast::http::verb::post);
  EXPECT_EQ(server.requests[5].target(), "/v1/messages");
}

TEST(HttpClient, KeptConnectionsMayEndAtAnyTime) {
  asio::io_context io;
  // Closed with and without notice, and dead only once the next request is on it.
  ScriptedServer server(io, {{ok, Reply::Then::close},
                             {response("200 OK", "{}", "connection: close\r\n"), Reply::Then::close},
                             {ok},
                             {"", Reply::Then::close},
                             {ok}});
  HttpMessagesClient client = client_for(server);
  const MessagesRequest request = make_request(300'000);
  for (int i = 0; i < 4; ++i) EXPECT_TRUE(ask(io, client, request).starts_with("{"));
  EXPECT_EQ(server.connections, 4);
  ASSERT_EQ(server.requests.size(), 5u);
  EXPECT_TRUE(server.requests[4].body() == request.body());
}

TEST(HttpClient, ConcurrentRequestsHaveConnectionsOfTheirOwnAndKeepThem) {
  asio::io_context io;
  ScriptedServer server(io, {{ok}});
  HttpMessagesClient client = client_for(server);
  for (int round = 0; round < 2; ++round) {
    std::vector<Call> calls(20);
    for (auto& call : calls) call.start(io.get_executor(), client, make_request(50'000));
    for (const auto& call : calls) {
      while (!call.ended) io.run_one();
      EXPECT_EQ(call.ending, R"({"content":[]})");
    }
  }
  EXPECT_EQ(server.requests.size(), 40u);
  EXPECT_EQ(server.connections, 20);
}

TEST(HttpClient, OneContextMayBeRunBySeveralThreads) {
  asio::io_context server_io;
  ScriptedServer server(server_io, {{ok}});
  HttpMessagesClient client = client_for(server);
  std::thread server_thread([&] { server_io.run(); });
  {
    asio::io_context io;
    std::vector<Call> calls(60);
    for (std::size_t i = 0; i < calls.size(); ++i) {
      const auto strand = asio::make_strand(io);
      calls[i].start(strand, client, make_request(20'000));
      if (i % 3 == 2) asio::post(strand, [&, i] { calls[i].cancel.emit(asio::cancellation_type::terminal); });
    }
    std::vector<std::thread> threads;
    for (int i = 0; i < 4; ++i) threads.emplace_back([&] { io.run(); });
    for (auto& thread : threads) thread.join();
    for (std::size_t i = 0; i < calls.size(); ++i) {
      const bool cancelled = i % 3 == 2 && calls[i].ending == "cancelled";
      EXPECT_TRUE(cancelled || calls[i].ending == R"({"content":[]})") << i << " " << calls[i].ending;
    }
  }
  server_io.stop();
  server_thread.join();
}

std::string construction_error(const std::string& api_key, const HttpOptions& options) {
  try {
    HttpMessagesClient client(api_key, options);
  } catch (const std::invalid_argument& error) {
    return error.what();
  }
  return "";
}

TEST(HttpClient, RefusesWhatItCannotUse) {
  const std::tuple<std::string, HttpOptions, const char*> rows[] = {
      {"", {}, "API key (ANTHROPIC_API_KEY) is empty"},
      {" \r\n", {}, "is empty"},
      {"sk-canary\r\nx: y", {}, "contains a control character at position 10"},
      {"sk canary", {}, "contains a blank at position 3"},
      {"sk-canary\xc3\xa9", {}, "contains a non-ASCII character at position 10"},
      {key, HttpOptions().base_url(""), "base_url \"\" is empty"},
      {key, HttpOptions().base_url("ftp://host"), "base_url \"ftp://host\" must begin with https:// or http://"},
      {key, HttpOptions().base_url("host:99"), "host:99"},
      {key, HttpOptions().base_url("https:///v1"), "https:///v1"},
      {key, HttpOptions().base_url("https://ho st"), "https://ho st"},
      {key, HttpOptions().base_url("https://host:0x1"), "https://host:0x1"},
      {key, HttpOptions().base_url("https://host/?a=b"), "must not have a query"},
      {key, HttpOptions().base_url("https://me:canary@host"), "must not hold a user name"},
      {key, HttpOptions().base_url("http://gateway.test"),
       "base_url \"http://gateway.test\" would send the API key unencrypted to another machine; use https"},
      {key, HttpOptions().base_url("http://127.0.0.1.gateway.test"), "unencrypted"},
      {key, HttpOptions().base_url("http://10.0.0.1:80/"), "unencrypted"},
      {key, HttpOptions().base_url("http://[::2]"), "unencrypted"},
      {key, HttpOptions().connect_timeout(std::chrono::milliseconds(0)), "connect_timeout must be positive, not 0 ms"},
      {key, HttpOptions().max_response_bytes(0), "max_response_bytes must be positive"},
  };
  for (const auto& [api_key, options, expected] : rows) {
    const std::string error = construction_error(api_key, options);
    EXPECT_NE(error.find(expected), error.npos) << expected << " is not in: " << error;
    EXPECT_EQ(error.find("canary"), error.npos) << error;
  }
  for (const char* good : {"http://LOCALHOST:1", "http://127.9.9.9", "http://[::1]:1/x", "https://gateway.test"}) {
    EXPECT_EQ(construction_error(key, HttpOptions().base_url(good)), "") << good;
  }
  EXPECT_EQ(construction_error(key, HttpOptions().base_url("http://gateway.test").allow_plain_http(true)), "");
  for (const std::string url : {"nonsense://x", "http://gateway.test"}) {
    const ScopedEnv bad("ANTHROPIC_BASE_URL", url);
    const std::string start = "ANTHROPIC_BASE_URL \"" + url + "\" ";
    EXPECT_EQ(construction_error(key, {}).substr(0, start.size()), start);
  }
}

TEST(HttpClient, TakesTheBaseUrlFromTheEnvironmentAndTrims) {
  asio::io_context io;
  ScriptedServer server(io, {{ok}});
  const ScopedEnv base("ANTHROPIC_BASE_URL", server.url() + "/gateway// ");
  // No proxy hears of what is for this machine.
  const ScopedEnv proxy("http_proxy", "http://127.0.0.1:1"), none("no_proxy", ""), nor_this("NO_PROXY", "");
  HttpMessagesClient client("\t" + key + "\r\n");
  EXPECT_EQ(ask(io, client), R"({"content":[]})");
  EXPECT_EQ(server.requests[0].target(), "/gateway/v1/messages");
  EXPECT_EQ(server.requests[0]["x-api-key"], key);
}

}  // namespace
}  // namespace vision
