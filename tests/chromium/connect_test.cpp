#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/strand.hpp>

#include "chromium/protocol/websocket_transport.hpp"
#include "tests/chromium/browser_fixture.hpp"
#include "tests/http/scripted_server.hpp"

namespace vision::chromium::test {
namespace {

TEST(DevToolsUrl, IsParsedOrRefused) {
  const std::pair<const char*, const char*> rows[] = {
      {"http://127.0.0.1:9222", "http 127.0.0.1 9222 / loopback"},
      {"http://[::1]:9222", "http ::1 9222 / loopback"},
      {"ws://127.0.0.1:1/devtools/browser/a-b", "ws 127.0.0.1 1 /devtools/browser/a-b loopback"},
      {"http://localhost.example:9222", "http localhost.example 9222 / elsewhere"},
      {"https://127.0.0.1:9222", "only http and ws are supported"},
      {"ws://127.0.0.1:9222/devtools/page/a",
       "not the browser's own URL (ws://host:port/devtools/browser/...); use attach() to reach a page"},
      {"http://localhost@10.0.0.1:9222", "the host contains a character that is not allowed in a host name"},
      {"http://127.0.0.1", "the port is missing"},
      {"http://me:canary@127.0.0.1:9222", "the host contains a character that is not allowed in a host name"},
      {"ws://me:canary@127.0.0.1/devtools/browser/a", "the port is not a number from 1 to 65535"},
      {"ws://127.0.0.1/devtools/browser/a?token=canary", "the port is missing"},
      {"http://127.0.0.1:65536", "the port is not a number from 1 to 65535"},
  };
  for (const auto& [url, expected] : rows) {
    std::string got;
    try {
      const DevToolsUrl e = parse_devtools_url(url);
      got = e.scheme + " " + e.host + " " + e.port + " " + e.path + (is_loopback(e.host) ? " loopback" : " elsewhere");
    } catch (const std::invalid_argument& error) {
      got = error.what();
      EXPECT_EQ(got.find("canary"), got.npos) << got;
      got = got.substr(got.find("\": ") + 3);
    }
    EXPECT_EQ(got, expected) << url;
  }
}

// A browser with an open port and a page in it, started here and also used by others.
class Connect : public testing::Test {
 protected:
  void SetUp() override {
    LaunchOptions options;
    options.argument("--remote-debugging-port=0");
    owner_ = run(launch(options));
    port_ = debugging_port(profiles_, &path_);
    page_ = run(owner_->new_page(PageOptions().viewport(500, 400).device_pixel_ratio(2)));
    run(
        page_->navigate(page_url("<title>theirs</title><body style='height:3000px' "
                                 "onclick=\"document.title = [event.clientX, confirm('?')]\">")));
  }
  void TearDown() override { run(owner_->close()); }

  const ProfilesHere profiles_;
  std::shared_ptr<Browser> owner_;
  std::shared_ptr<ChromiumPage> page_;
  std::string port_, path_;
};

TEST_F(Connect, UsesAPageOfSomeoneElseAndLeavesItAsItIs) {
  for (const std::string& url :
       {"http://127.0.0.1:" + port_, "http://localhost:" + port_ + "/", "ws://127.0.0.1:" + port_ + path_}) {
    auto guest = run(connect(url)), observer = run(connect(url));
    const auto listed = run(guest->pages());
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].target_id, page_->target_id());
    auto theirs = run(guest->attach(listed[0].target_id));
    EXPECT_EQ(text::to_json(*theirs->viewport_size()), R"({"width": 500, "height": 400})");
    auto observed = run(observer->attach(listed[0].target_id));
    Running<Bytes> shot(observed->screenshot({}));
    run(theirs->mouse().click(50, 50));                           // the owner dismisses the question
    while (run(guest->pages())[0].title != "50,false") continue;  // updated after the click
    EXPECT_FALSE(shot.get().empty());

    auto extra = run(guest->new_page());
    Pending pending(*extra);
    EXPECT_EQ(run(owner_->pages()).size(), 2u);
    run(guest->close());
    EXPECT_THAT(pending.error(), testing::StartsWith(closed));
    EXPECT_EQ(run(owner_->pages()).size(), 1u);
    EXPECT_EQ(value_of(*page_, "[innerWidth, devicePixelRatio, scrollY]"), "[500, 2, 0]");
  }
}

TEST_F(Connect, ACancelledNewPageIsClosed) {
  auto guest = run(connect("http://127.0.0.1:" + port_));
  for (int turns = 0; turns < 40; turns += 3) {
    for (Browser* browser : {owner_.get(), guest.get()}) {
      Running<std::shared_ptr<ChromiumPage>> opening(browser->new_page());
      for (int i = 0; i < turns && !opening.ended; ++i) take_turn();
      opening.cancel();
      opening.error();
    }
  }
  Running<std::shared_ptr<ChromiumPage>> last(guest->new_page());
  take_turn();
  last.cancel();
  last.error();
  run(guest->new_page()).reset();
  run(guest->close());
  while (run(owner_->pages()).size() > 1) continue;
}

// Of several pages only the one in front is drawn and gets input.
TEST_F(Connect, InputBringsAHiddenPageToTheFront) {
  auto guest = run(connect("http://127.0.0.1:" + port_));
  auto other = run(guest->new_page());
  run(other->navigate(page_url("<body onclick=\"window.open('about:blank')\" style='height:500px'>")));
  run(other->mouse().click(50, 50));
  std::shared_ptr<ChromiumPage> window;
  for (const auto& info : run(guest->pages())) {
    const bool known = info.target_id == page_->target_id() || info.target_id == other->target_id();
    if (!known) window = run(guest->attach(info.target_id));
  }
  ASSERT_TRUE(window);
  const std::function<void()> shows_it[] = {
      [&] { run(window->mouse().click(5, 5)); }, [&] { run(window->mouse().wheel(0, 5)); },
      [&] { run(window->keyboard().press("a")); }, [&] { run(window->keyboard().type("a", milliseconds(0))); },
      [&] { EXPECT_FALSE(run(window->screenshot({})).empty()); }};
  for (const auto& show : shows_it) {
    EXPECT_FALSE(run(other->screenshot({})).empty());  // in front of the window that was opened over it
    EXPECT_EQ(value_of(*window,
                       "new Promise(done => { const look = () => document.visibilityState === 'hidden' ? "
                       "done(true) : setTimeout(look, 5); look(); })"),
              "true");
    show();
    EXPECT_EQ(value_of(*window, "document.visibilityState"), "\"visible\"");
  }
}

// Meanwhile the owner's event loop does not run, so the owner does not answer.
TEST_F(Connect, ATimeoutSaysThatADialogOfTheOwnerIsOpen) {
  VirtualTimeLoop guests;
  guests.passes = {};
  DevToolsUrl url = parse_devtools_url("http://127.0.0.1:" + port_);
  auto guest = run(connect("http://127.0.0.1:" + port_));
  auto theirs = run(guest->attach(page_->target_id()));
  url.path = "/devtools/page/" + page_->target_id();
  auto watcher = run(WebSocketTransport::connect(url));
  const auto watch_until = [&](const char* event) {
    while (run(watcher->read()).find(event) == std::string::npos) continue;
    run(guest->pages());  // the guest has been told before this is answered
  };
  const std::string timeout = "Timeout 30000ms exceeded", unanswered = " that the page's owner has not answered";
  run(watcher->write(R"({"id":1,"method":"Page.enable"})"));
  Running<void> click(theirs->mouse().click(50, 50));
  watch_until("javascriptDialogOpening");
  guests.hangs = true;
  EXPECT_EQ(click.error(),
            "TimeoutError: Input.dispatchMouseEvent: " + timeout + "; a dialog is open (confirm \"?\")" + unanswered);
  guests.hangs = false;
  Running<std::shared_ptr<ChromiumPage>> late(guest->attach(page_->target_id()));
  run(guest->pages());  // it is attached by now
  guests.hangs = true;
  EXPECT_EQ(late.error(), "TimeoutError: Page.enable: " + timeout + "; a dialog may be open" + unanswered +
                              ", or a navigation may wait for its server");
  guests.hangs = false;
  run(watcher->write(R"({"id":2,"method":"Page.handleJavaScriptDialog","params":{"accept":false}})"));
  watch_until("javascriptDialogClosed");
  Pending pending(*theirs);
  guests.hangs = true;
  EXPECT_EQ(pending.error(), "TimeoutError: Runtime.evaluate: " + timeout);
}

TEST_F(Connect, AHeldIdleBrowserLetsTheEventLoopReturn) {
  asio::io_context io;
  for (const auto& executor :
       {asio::any_io_executor(io.get_executor()), asio::any_io_executor(asio::make_strand(io))}) {
    std::shared_ptr<Browser> launched, connected;
    const auto step = [&]() -> asio::awaitable<void> {
      launched = co_await launch();
      connected = co_await connect("http://127.0.0.1:" + port_);
      throw std::runtime_error("the step failed");
    };
    asio::co_spawn(executor, step(), [](std::exception_ptr) {});
    io.run();  // hangs if a browser counts as work
    ASSERT_TRUE(launched && connected);
    io.restart();
    asio::co_spawn(executor, launched->close(), [](std::exception_ptr) {});
    io.run();
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(profiles_.path()), {}), 1) << "only the owner's";
    io.restart();
  }
}

// The child goes on with what it inherits, or only runs destructors, as exit() does after
// an exec that failed.
TEST_F(Connect, AForkedChildReachesNeitherBrowser) {
  auto guest = run(connect("http://127.0.0.1:" + port_));
  auto theirs = run(guest->attach(page_->target_id()));
  const std::string inherited =
      closed + " (made before fork(): a child process launches or connects to its own browser)";
  for (const bool goes_on : {true, false}) {
    if (goes_on) loop().notify_fork(asio::execution_context::fork_prepare);
    const pid_t child = ::fork();
    if (child == 0) {
      bool right = true;
      if (goes_on) {
        loop().notify_fork(asio::execution_context::fork_child);
        for (const auto& page : {page_, theirs}) right = error_of(page->evaluate("1")) == inherited && right;
        for (const auto& browser : {owner_, guest}) run(browser->close());
      }
      for (const auto& page : {&page_, &theirs}) page->reset();
      for (const auto& browser : {&owner_, &guest}) browser->reset();
      ::_exit(right ? 0 : 1);
    }
    if (goes_on) loop().notify_fork(asio::execution_context::fork_parent);
    int status = -1;
    ::waitpid(child, &status, 0);
    EXPECT_EQ(status, 0);
    for (const auto& page : {page_, theirs}) EXPECT_EQ(value_of(*page, "1 + 1"), "2");
  }
}

// What a program that this one starts finds open.
std::string inherited_descriptors() {
  FILE* const programs = ::popen("exec ls /proc/self/fd", "r");
  std::string out;
  for (int c = 0; (c = ::fgetc(programs)) != EOF;) out += static_cast<char>(c);
  EXPECT_EQ(::pclose(programs), 0);
  return out;
}
const std::string inherited_at_first = inherited_descriptors();

TEST_F(Connect, ProgramsInheritNoDescriptor) {
  const auto guest = run(connect("http://localhost:" + port_));
  EXPECT_EQ(inherited_descriptors(), inherited_at_first);
}

// The peer goes on holding the connection.
TEST(WebSocket, NoticesThatAPeerEndsOrErrs) {
  const std::pair<const char*, const char*> rows[] = {
      {"\x88\x02\x03\xe8", "the browser has exited or ended the connection"},
      {"\x81\x01\xff", "The WebSocket frame payload was not valid utf8"},
      {"\xf1\x01x", "The WebSocket frame contained illegal reserved bits"},
  };
  for (const auto& [bytes, cause] : rows) {
    asio::ip::tcp::acceptor acceptor(loop(), {asio::ip::address_v4::loopback(), 0});
    const std::string port = std::to_string(acceptor.local_endpoint().port());
    Running<std::shared_ptr<Browser>> connecting(connect("ws://127.0.0.1:" + port + "/devtools/browser/x"));
    boost::beast::websocket::stream<asio::ip::tcp::socket> peer(run(acceptor.async_accept(asio::use_awaitable)));
    run(peer.async_accept(asio::use_awaitable));
    const auto browser = connecting.get();
    asio::write(peer.next_layer(), asio::buffer(std::string_view(bytes)));
    EXPECT_EQ(error_of(browser->pages()), closed + " (" + cause + ")");
  }
}

TEST_F(Connect, SaysWhatIsWrong) {
  EXPECT_EQ(error_of(owner_->attach("nobody")),
            "BrowserError: no page with target id \"nobody\": No target with given id found");
  EXPECT_EQ(error_of(connect("http://10.0.0.1:9222")),
            "invalid_argument: browser URL \"http://10.0.0.1:9222\" is on another machine; "
            "ConnectOptions::allow_remote permits that");
  EXPECT_THAT(error_of(connect("ws://127.0.0.1:" + port_ + "/devtools/browser/other")),
              testing::HasSubstr("handshake was declined"));
  using vision::test::response;
  const std::pair<std::string, const char*> liars[] = {
      {response("404 Not Found", "{}"), "returned status 404; is that a browser's debugging port?"},
      {response("200 OK", "{"), "returned no usable webSocketDebuggerUrl"},
      {response("200 OK", R"({"webSocketDebuggerUrl": "ws://x"})"), "returned no usable webSocketDebuggerUrl"},
      {response("200 OK", R"({"webSocketDebuggerUrl": "ws://x/a b"})"), "returned no usable webSocketDebuggerUrl"},
  };
  for (const auto& [reply, expected] : liars) {
    const vision::test::ScriptedServer liar(loop(), {{reply}});
    EXPECT_THAT(error_of(connect(liar.url())), testing::HasSubstr(expected));
  }
  asio::ip::tcp::acceptor silent(loop(), {asio::ip::address_v4::loopback(), 0});
  const std::string port = std::to_string(silent.local_endpoint().port());
  for (const std::string& url : {"http://127.0.0.1:" + port, "ws://127.0.0.1:" + port + "/devtools/browser/x"}) {
    Running<std::shared_ptr<Browser>> hanging(connect(url));
    asio::ip::tcp::socket reached(loop()), again(loop());
    run(silent.async_accept(reached, asio::use_awaitable));
    hanging.cancel();
    EXPECT_THAT(hanging.error(), testing::StartsWith("system_error"));
    EXPECT_EQ(error_of(connect(url, ConnectOptions().command_timeout(milliseconds(20)))),
              "TimeoutError: connect to " + url + ": Timeout 20ms exceeded");
    run(silent.async_accept(again, asio::use_awaitable));
  }
  silent.close();
  EXPECT_EQ(error_of(connect("http://127.0.0.1:" + port)),
            "BrowserError: no browser answers at 127.0.0.1:" + port +
                ": connection refused; was it started with --remote-debugging-port?");
}

}  // namespace
}  // namespace vision::chromium::test
