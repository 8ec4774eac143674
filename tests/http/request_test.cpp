#include <dlfcn.h>
#include <netdb.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <semaphore>

#include "tests/http/http_world.hpp"

namespace {

// What the name "stuck.test" does to whoever resolves it, until it is let go.
std::function<void()> on_stuck;
std::binary_semaphore let_go(0), gone(0);

}  // namespace

// Takes the C library's place for the shared libraries of this program too.
extern "C" __attribute__((visibility("default"))) int getaddrinfo(const char* node, const char* service,
                                                                  const addrinfo* hints, addrinfo** result) {
  const std::string_view name = node ? node : "";
  if (name == "missing.test") return EAI_NONAME;
  if (name == "stuck.test") {
    on_stuck();
    let_go.acquire();
    gone.release();
    return EAI_AGAIN;
  }
  static const auto next = reinterpret_cast<decltype(&getaddrinfo)>(::dlsym(RTLD_NEXT, "getaddrinfo"));
  return next(node, service, hints, result);
}

namespace vision {
namespace {

using namespace test;

TEST(HttpClient, SendsRequestsByteForByteOnConnectionsThatItKeeps) {
  asio::io_context io;
  ScriptedServer server(io, {{ok}});
  const ScopedEnv base("ANTHROPIC_BASE_URL", server.url() + "/gateway// ");
  // No proxy hears of what is for this machine.
  const ScopedEnv proxy("http_proxy", "http://127.0.0.1:1"), none("no_proxy", ""), nor_this("NO_PROXY", "");
  HttpMessagesClient client("\t" + api_key + "\r\n");
  for (const std::size_t size : {0U, 1U, 2U, 3U, 100'000U, 2'000'000U}) {
    const MessagesRequest request = make_request(size);
    EXPECT_EQ(ask(io, client, request), answer);
    EXPECT_TRUE(server.requests.back().body() == request.body()) << size;
  }
  EXPECT_EQ(server.connections, 1);
  std::ostringstream head;
  head << server.requests[0].base();
  EXPECT_EQ(head.str(), "POST /gateway/v1/messages HTTP/1.1\r\nHost: " + server.url().substr(7) +
                            "\r\nx-api-key: " + api_key +
                            "\r\nanthropic-version: 2023-06-01\r\ncontent-type: application/json\r\n"
                            "accept: application/json\r\naccept-encoding: identity\r\n"
                            "user-agent: vision/0.1.0\r\nContent-Length: " +
                            std::to_string(make_request(0).body().size()) + "\r\n\r\n");
  for (const int in_flight : {20, 32, 32, 33}) {
    std::deque<Call> calls;
    for (int i = 0; i < in_flight; ++i) calls.emplace_back(io, client, make_request(50'000));
    for (auto& call : calls) EXPECT_EQ(call.ending(), answer);
    EXPECT_EQ(server.connections, in_flight);
  }
  while (server.open() > 0) io.run_one();  // more than 32 do not stay
}

// A kept connection that ends while it is idle is not used. When one ends with a request
// on it, the request is sent again at once if the server cannot have read all of it, and
// the call fails otherwise.
TEST(HttpClient, SendsARequestAgainOnlyWhileItCannotHaveBeenRead) {
  const ScratchDirectory scratch;
  auto tls_context = tls_server("good", "localhost");
  const std::string broken = "APIConnectionError: the connection broke off to localhost";
  const std::tuple<Reply, Reply, std::string, std::size_t> rows[] = {
      {{ok, Then::leave}, {ok}, answer, 1},
      {{response("200 OK", answer, "connection: close\r\n"), Then::close}, {ok}, answer, 1},
      {{ok}, {"", Then::close}, broken, 1},
      {{ok}, {"", Then::reset}, broken, 1},
      {{ok}, {"", Then::reset, Read::head}, answer, 2},
      {{ok}, {"", Then::close, Read::head}, answer, 2},
  };
  const MessagesRequest request = make_request(2'000'000);
  for (auto* const tls : {static_cast<asio::ssl::context*>(nullptr), &tls_context}) {
    for (const auto& [first, second, expected, times] : rows) {
      asio::io_context io;
      std::deque<Reply> script(6, first);  // libcurl gives up after five dead connections
      script.insert(script.end(), {second, {ok}});
      ScriptedServer server(io, std::move(script), tls);
      HttpMessagesClient client(api_key, HttpOptions().base_url(server.url("localhost")).ca_file("good.pem"));
      std::deque<Call> calls;
      while (calls.size() < 6) calls.emplace_back(io, client);
      for (auto& call : calls) EXPECT_EQ(call.ending(), answer);
      while (first.then != Then::keep && server.open() > 0) io.run_one();
      EXPECT_THAT(ask(io, client, request), StartsWith(expected));
      EXPECT_EQ(server.requests.size(), 6 + times);
      EXPECT_EQ(ask(io, client, request), answer);
      EXPECT_TRUE(server.requests.back().body() == request.body());
    }
  }
}

// What the child does with a call in flight, and with its copy of the event loop.
int in_child(std::unique_ptr<asio::io_context> io, std::unique_ptr<Call> call, HttpMessagesClient& client) {
  auto work = asio::make_work_guard(*io);
  const bool told = call->ending().ends_with("the process has forked, and the answer goes to the parent");
  const bool answered = ask(*io, client) == answer;
  work.reset();
  io.reset();
  return told && answered ? 0 : 1;
}

TEST(HttpClient, AForkedChildLeavesTheConnectionsToItsParent) {
  const ScratchDirectory scratch;
  auto tls_context = tls_server("good", "localhost");
  for (auto* const tls : {static_cast<asio::ssl::context*>(nullptr), &tls_context}) {
    for (const bool announced : {true, false}) {
      asio::io_context server_io;
      ScriptedServer server(server_io, {{ok}}, tls);
      auto io = std::make_unique<asio::io_context>();
      HttpMessagesClient client(api_key, HttpOptions().base_url(server.url("localhost")).ca_file("good.pem"));
      const auto run_both = [&] { server_io.poll(), io->poll(); };
      const auto answered = [&](Call& call) {
        while (!call.ended) run_both(), io->restart();
        return call.ending();
      };
      Call first(*io, client);
      EXPECT_EQ(answered(first), answer);
      auto call = std::make_unique<Call>(*io, client);
      for (int i = 0; i < 5; ++i) io->poll(), io->restart();  // its request is on the way
      if (announced) io->notify_fork(asio::execution_context::fork_prepare);
      const pid_t child = ::fork();
      if (child == 0) {
        if (announced) {
          io->notify_fork(asio::execution_context::fork_child);
          ::_exit(in_child(std::move(io), std::move(call), client));
        }
        io.reset();
        ::_exit(0);
      }
      if (announced) io->notify_fork(asio::execution_context::fork_parent);
      int status = -1;
      while (::waitpid(child, &status, WNOHANG) == 0) server_io.poll();
      EXPECT_EQ(status, 0);
      EXPECT_EQ(answered(*call), answer);
      Call last(*io, client);
      EXPECT_EQ(answered(last), answer);
      EXPECT_EQ(server.connections, announced ? 2 : 1);
    }
  }
}

TEST(HttpClient, RefusesWhatItCannotUse) {
  const std::string unencrypted = "would send the API key unencrypted to another machine; use https";
  const std::tuple<std::string, std::string, std::string> rows[] = {
      {" ", "https://h", "the API key from the api_key argument is blank"},
      {"sk-canary\r\nx: y", "https://h",
       "the API key from the api_key argument contains a control character at position 10"},
      {"sk canary", "https://h", "contains a blank at position 3"},
      {"sk-canary\xc3\xa9", "https://h", "contains a non-ASCII character at position 10"},
      {"k", " ", "base_url \" \" is empty"},
      {"k", "ftp://host", "base_url \"ftp://host\" must begin with https:// or http://"},
      {"k", "https:///v1", "has no host"},
      {"k", "https://host/?a=canary", "\"https://host/...\" must not have a query"},
      {"sk-canary-0123456", "sk-canary-0123456", "\"[API key]\" is not a URL"},
      {"k", "https://host\1/x", "contains a control character"},
      {"k", "https://host:99999", "\"https://host:99999\" is not a URL: Port number"},
      {"k", "https://host:canary/x", "base_url is not a URL: Port number"},
      {"k", "https://me:canary@host:99999", "base_url is not a URL: Port number"},
      {"k", "https://me:canary@host", "base_url must not contain a user name"},
      {"k", "http://gateway.test", "\"http://gateway.test\" " + unencrypted},
      {"k", "http://127.0.0.1.gateway.test", unencrypted},
      {"k", "http://LOCALHOST:1", "no error"},
      {"k", "http://[::1]:1/x", "no error"},
      {"k", "https://gateway.test", "no error"},
  };
  const auto error_of = [](const std::string& key, const HttpOptions& options) -> std::string {
    try {
      HttpMessagesClient client(key, options);
    } catch (const std::invalid_argument& error) {
      return error.what();
    }
    return "no error";
  };
  for (const auto& [key, url, expected] : rows) {
    const std::string error = error_of(key, HttpOptions().base_url(url));
    EXPECT_THAT(error, testing::AllOf(HasSubstr(expected), testing::Not(HasSubstr("canary"))));
    const ScopedEnv variable("ANTHROPIC_BASE_URL", url);
    EXPECT_EQ(error_of(key, {}), error.starts_with("base_url") ? "ANTHROPIC_BASE_URL" + error.substr(8) : error);
  }
  EXPECT_EQ(error_of("k", HttpOptions().base_url("http://gateway.test").allow_plain_http(true)), "no error");
  EXPECT_EQ(error_of("k", HttpOptions().connect_timeout(std::chrono::milliseconds(0))),
            "connect_timeout must be positive, not 0 ms");
  EXPECT_EQ(error_of("k", HttpOptions().max_response_bytes(0)), "max_response_bytes must be positive, not 0");
}

// A cancellation is also how a deadline ends a request.
TEST(HttpCancel, EndsARequestThatIsStuckInAnyPhase) {
  const std::tuple<std::string, Reply, const char*, std::size_t> rows[] = {
      {"accepted", {"", Then::drain, Read::none}, "https", 5},  // in the handshake
      {"head", {"", Then::drain, Read::head}, "http", 16 << 20},
      {"request", {"", Then::drain}, "http", 5},
      {"replied", {"HTTP/1.1 200 OK\r\nx: ", Then::drain}, "http", 5},
      {"replied", {"HTTP/1.1 200 OK\r\n\r\n{", Then::flood, Read::all, " "}, "http", 5},  // byte after byte
  };
  for (const auto& [stage, reply, scheme, image] : rows) {
    SCOPED_TRACE(stage + " over " + scheme);
    asio::io_context io;
    ScriptedServer server(io, {reply, {ok}});
    HttpMessagesClient client(api_key, HttpOptions().base_url(server.url("127.0.0.1", scheme)));
    Call call(io, client, make_request(image));
    bool closed = false;
    server.on_stage = [&, wanted = stage](const std::string& reached) {
      if (reached == wanted) call.cancel();
      if (reached == "closed") closed = true;
    };
    while (!call.ended || !closed) io.run_one();
    EXPECT_EQ(call.ending(), "cancelled");
    server.on_stage = [](const std::string&) {};
    HttpMessagesClient same_pool = client_for(server);
    EXPECT_EQ(ask(io, same_pool), answer);
  }
}

// As a started program sees them.
int inherited_descriptors() {
  EXPECT_EQ(std::system("ls /proc/self/fd >inherited"), 0);
  return static_cast<int>(read_lines("inherited").size());
}

TEST(HttpCancel, EndsNameResolutionThatIsStuck) {
  const ScratchDirectory scratch;
  asio::io_context io;
  HttpMessagesClient client(api_key, HttpOptions().base_url("http://stuck.test").allow_plain_http(true));
  const int before = inherited_descriptors();
  int during = 0;
  Call call(io, client);
  on_stuck = [&] { asio::post(io, [&] { during = inherited_descriptors(), call.cancel(); }); };
  EXPECT_EQ(call.ending(), "cancelled");  // though the resolver still hangs
  EXPECT_EQ(during, before);
  let_go.release();
  gone.acquire();
}

TEST(HttpClient, ProgramsStartedDuringACallInheritNothingOfIt) {
  const ScratchDirectory scratch;
  asio::io_context io;
  ScriptedServer server(io, {{ok}});
  HttpMessagesClient client = client_for(server);
  const int before = inherited_descriptors();
  int during = 0;
  server.on_stage = [&](const std::string& stage) {
    if (stage == "request") during = inherited_descriptors();
  };
  EXPECT_EQ(ask(io, client), answer);
  EXPECT_EQ(during, before + 1);  // the server's end, which is not ours
}

// Between any two turns of the loop one of two requests is cancelled, or the loop
// is destroyed, until both are done before.
TEST(HttpCancel, MayComeBetweenAnyTwoTurns) {
  int cancelled = 0;
  bool done = false;
  for (int turns = 0; !done; ++turns) {
    for (const bool destroyed : {false, true}) {
      SCOPED_TRACE(turns);
      std::deque<Call> calls;
      {
        asio::io_context io;
        ScriptedServer server(io, {{ok}});
        HttpMessagesClient client = client_for(server);
        while (calls.size() < 2) calls.emplace_back(io, client, make_request(20'000));
        for (int i = 0; i < turns && !(calls[0].ended && calls[1].ended); ++i) io.run_one();
        done = calls[0].ended && calls[1].ended;
        if (!destroyed) {
          calls[0].cancel();
          // A response that was complete already is given, and never half of one.
          const std::string ending = calls[0].ending();
          EXPECT_THAT(ending, testing::AnyOf("cancelled", answer));
          cancelled += ending == "cancelled";
          EXPECT_EQ(calls[1].ending(), answer);
          EXPECT_EQ(ask(io, client), answer);
        }
      }
      for (const auto& call : calls) EXPECT_TRUE(call.frame.expired());
    }
  }
  EXPECT_GT(cancelled, 10);
}

}  // namespace
}  // namespace vision
