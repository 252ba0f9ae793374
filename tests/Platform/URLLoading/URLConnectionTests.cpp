// Loads against a real HTTP server of the test's own on 127.0.0.1.
#include "Platform/URLLoading/URLConnection.h"
#include "Platform/URLLoading/URLError.h"

#include "Platform/Foundation/OperationQueue.h"
#include "Platform/Foundation/RunLoop.h"
#include "tests/Support/EchoServer.h"
#include "tests/Support/LocalServer.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <unistd.h>

#include <cstdlib>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

using namespace platform;

namespace {

// What a delegate was told, in order.
class Recorder final : public URLConnectionDelegate {
public:
    void connectionDidReceiveResponse(const URLConnectionRef&, const HTTPURLResponseRef& received) override
    {
        record("response");
        std::lock_guard lock(mutex);
        response = received;
    }
    void connectionDidReceiveData(const URLConnectionRef&, const Data& chunk) override
    {
        std::lock_guard lock(mutex);
        if (events.empty() || events.back() != "data") {
            events.push_back("data");
        }
        body.insert(body.end(), chunk.begin(), chunk.end());
        ++chunks;
    }
    void connectionDidFinishLoading(const URLConnectionRef&) override { record("finish"); }
    void connectionDidFailWithError(const URLConnectionRef&, const ErrorRef& failure) override
    {
        {
            std::lock_guard lock(mutex);
            error = failure;
            events.push_back("fail");
        }
        changed.notify_all();
    }

    void record(const char* event)
    {
        {
            std::lock_guard lock(mutex);
            events.push_back(event);
            if (onEvent) {
                onEvent(event);
            }
        }
        changed.notify_all();
    }
    bool ended()
    {
        std::lock_guard lock(mutex);
        return endedLocked();
    }
    // For a load whose delegate runs on another thread: true once it heard
    // the end, false when `limit` passed first.
    bool waitUntilEnded(std::chrono::seconds limit)
    {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, limit, [this] { return endedLocked(); });
    }
    std::string text()
    {
        std::lock_guard lock(mutex);
        return std::string(body.begin(), body.end());
    }

    bool endedLocked() const { return !events.empty() && (events.back() == "finish" || events.back() == "fail"); }

    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> events;
    HTTPURLResponseRef response;
    Data body;
    int chunks = 0;
    ErrorRef error;
    std::function<void(const char*)> onEvent;
};

class URLConnectionTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        testsupport::clearProxyVariables();
    }

    static URLRequestRef request(const std::string& url, double timeout = 10)
    {
        return URLRequest::create(*URL::fromString(url), URLRequestCachePolicy::ReloadIgnoringLocalCacheData, timeout);
    }

    // Loads on this thread's run loop until the delegate hears the end, or
    // the loop has nothing left to run.
    std::shared_ptr<Recorder> load(const URLRequestRef& request)
    {
        auto recorder = std::make_shared<Recorder>();
        URLConnection::create(request, recorder);
        runUntilEnded(*recorder);
        return recorder;
    }

    static void runUntilEnded(Recorder& recorder)
    {
        const auto loop = RunLoop::currentRunLoop();
        const Date limit = Date::now().dateByAddingTimeInterval(30);
        while (!recorder.ended() && Date::now() < limit
               && loop->runModeBeforeDate(NSDefaultRunLoopMode, limit)) {
        }
    }

    static testsupport::EchoedRequest seen(Recorder& recorder) { return testsupport::EchoedRequest(recorder.text()); }

    testsupport::LocalServer server_{testsupport::echoServerCommand()};
};

TEST_F(URLConnectionTest, SendsTheRequestAsGivenAndReportsTheAnswerInOrder)
{
    auto request = MutableURLRequest::create(*URL::fromString(server_.url("/echo?q=a%20b")));
    request->setHTTPMethod("PUT");
    request->setHTTPBody(Data{'h', 'i'});
    request->setValueForHTTPHeaderField("Basic dTpw", "Authorization");
    request->setValueForHTTPHeaderField("", "X-Empty");
    request->setValueForHTTPHeaderField("evil\r\nX-Injected: 1", "X-Broken");
    const auto recorder = load(request->copy());

    EXPECT_EQ(recorder->events, (std::vector<std::string>{"response", "data", "finish"}));
    ASSERT_TRUE(recorder->response);
    EXPECT_EQ(recorder->response->statusCode(), 200);
    EXPECT_EQ(recorder->response->valueForHTTPHeaderField("content-type"), "application/json");
    EXPECT_EQ(recorder->response->httpVersion(), "HTTP/1.1");
    const auto wire = seen(*recorder);
    EXPECT_EQ(wire.method(), "PUT");
    EXPECT_EQ(wire.target(), "/echo?q=a%20b");
    EXPECT_EQ(wire.body(), "aGk=");
    EXPECT_EQ(wire.field("Authorization"), "Basic dTpw");
    EXPECT_EQ(wire.field("X-Empty"), "");
    EXPECT_FALSE(wire.field("X-Broken"));
    EXPECT_FALSE(wire.field("X-Injected"));
    EXPECT_FALSE(wire.field("Cookie"));
    EXPECT_TRUE(wire.field("User-Agent"));
}

TEST_F(URLConnectionTest, ACallersUserAgentInAnySpellingReplacesTheTransports)
{
    const auto plain = seen(*load(request(server_.url("/echo"))));
    EXPECT_EQ(plain.field("User-Agent"), "Zarvo-URLLoading/1 (Linux)");

    auto request = MutableURLRequest::create(*URL::fromString(server_.url("/echo")));
    request->setValueForHTTPHeaderField("mine/2", "user-agent");
    const auto wire = seen(*load(request->copy()));
    EXPECT_EQ(wire.field("user-agent"), "mine/2");
    EXPECT_FALSE(wire.field("User-Agent"));
}

// The transport names the encodings it decodes in a field of its own list,
// shared by the requests that set no field: it must go exactly once, with or
// without fields of the caller's, and yield to the caller's own.
TEST_F(URLConnectionTest, AsksOnceForTheEncodingsItDecodesUnlessTheCallerAsks)
{
    const auto plain = seen(*load(request(server_.url("/echo"))));
    ASSERT_TRUE(plain.field("Accept-Encoding"));
    EXPECT_NE(plain.field("Accept-Encoding")->find("gzip"), std::string::npos);
    EXPECT_NE(plain.field("Accept-Encoding")->find("deflate"), std::string::npos);
    EXPECT_EQ(plain.count("Accept-Encoding"), 1U);
    EXPECT_EQ(plain.count("User-Agent"), 1U);

    auto other = MutableURLRequest::create(*URL::fromString(server_.url("/echo")));
    other->setValueForHTTPHeaderField("1", "X-Other");
    const auto withField = seen(*load(other->copy()));
    EXPECT_EQ(withField.field("Accept-Encoding"), plain.field("Accept-Encoding"));
    EXPECT_EQ(withField.count("Accept-Encoding"), 1U);
    EXPECT_EQ(withField.field("X-Other"), "1");

    auto own = MutableURLRequest::create(*URL::fromString(server_.url("/echo")));
    own->setValueForHTTPHeaderField("identity", "accept-encoding");
    const auto wire = seen(*load(own->copy()));
    EXPECT_EQ(wire.field("accept-encoding"), "identity");
    EXPECT_EQ(wire.count("Accept-Encoding"), 1U);

    // The shared list is not the last request's: a bare request after one
    // with fields sends none of them.
    const auto after = seen(*load(request(server_.url("/echo"))));
    EXPECT_FALSE(after.field("X-Other"));
    EXPECT_EQ(after.count("Accept-Encoding"), 1U);
}

TEST_F(URLConnectionTest, SendsEachMethodWithOrWithoutABody)
{
    for (const char* method : {"GET", "POST", "DELETE", "PATCH"}) {
        SCOPED_TRACE(method);
        auto request = MutableURLRequest::create(*URL::fromString(server_.url("/echo")));
        request->setHTTPMethod(method);
        if (std::string(method) == "POST") {
            request->setHTTPBody(Data{});
        }
        const auto recorder = load(request->copy());
        EXPECT_EQ(seen(*recorder).method(), method);
        EXPECT_EQ(seen(*recorder).body(), "");
    }
    auto head = MutableURLRequest::create(*URL::fromString(server_.url("/echo")));
    head->setHTTPMethod("HEAD");
    const auto recorder = load(head->copy());
    EXPECT_EQ(recorder->events, (std::vector<std::string>{"response", "finish"}));
    EXPECT_TRUE(recorder->body.empty());
}

TEST_F(URLConnectionTest, DecodesChunkedAndCompressedBodiesAndJoinsRepeatedFields)
{
    EXPECT_EQ(load(request(server_.url("/chunked")))->text(), "alpha beta gamma");
    std::string expected;
    for (int i = 0; i < 100; ++i) {
        expected += "compressed text ";
    }
    EXPECT_EQ(load(request(server_.url("/gzip")))->text(), expected);
    const auto repeated = load(request(server_.url("/duplicate-fields")));
    ASSERT_TRUE(repeated->response);
    EXPECT_EQ(repeated->response->valueForHTTPHeaderField("X-Twice"), "one, two");
}

TEST_F(URLConnectionTest, ErrorStatusesAreAnswersNotFailures)
{
    const auto recorder = load(request(server_.url("/status/503")));
    EXPECT_EQ(recorder->events, (std::vector<std::string>{"response", "data", "finish"}));
    EXPECT_EQ(recorder->response->statusCode(), 503);
}

// Every field the caller sets may carry a secret ("Authorization", but also
// "Private-Token" or "X-API-Key"), so none of them follows a redirect that
// leaves the origin; within the origin they all do.
TEST_F(URLConnectionTest, CallerFieldsFollowARedirectOnlyWithinTheOrigin)
{
    const std::vector<std::pair<std::string, std::string>> fields{
        {"Authorization", "Basic dTpw"}, {"Private-Token", "glpat-secret"}, {"X-API-Key", "k3y"},
        {"Cookie", "session=1"}, {"User-Agent", "caller/1"}};
    const auto redirect = [&](const std::string& to) {
        auto request = MutableURLRequest::create(*URL::fromString(server_.url("/redirect?to=" + to)));
        for (const auto& [name, value] : fields) {
            request->setValueForHTTPHeaderField(value, name);
        }
        return load(request->copy());
    };

    const auto same = redirect("/echo");
    ASSERT_TRUE(same->response);
    EXPECT_EQ(same->response->statusCode(), 200);
    EXPECT_EQ(same->response->url().absoluteString(), server_.url("/echo"));
    for (const auto& [name, value] : fields) {
        EXPECT_EQ(seen(*same).field(name), value) << name;
    }

    // "localhost" is another host than "127.0.0.1", though the same server;
    // another port on the same address is another server.
    testsupport::LocalServer other{testsupport::echoServerCommand()};
    for (const auto& elsewhere : {"http://localhost:" + std::to_string(server_.port()) + "/echo", other.url("/echo")}) {
        SCOPED_TRACE(elsewhere);
        const auto moved = redirect(elsewhere);
        ASSERT_TRUE(moved->response);
        EXPECT_EQ(moved->response->url().absoluteString(), elsewhere);
        const auto wire = seen(*moved);
        for (const auto& [name, value] : fields) {
            EXPECT_NE(wire.field(name), value) << name;
        }
        EXPECT_EQ(wire.field("User-Agent"), "Zarvo-URLLoading/1 (Linux)");  // the transport's own
    }
}

// 301, 302 and 303 turn a POST into a GET without its body (and without the
// fields that describe a body); 307 and 308 send the method and the body again.
// Either way the caller's fields go only to the origin.
TEST_F(URLConnectionTest, ARedirectResendsABodyOnlyWhenItsStatusSaysSo)
{
    const auto elsewhere = "http://localhost:" + std::to_string(server_.port()) + "/echo";
    struct Case {
        int status;
        std::string to;
        std::string method;
        std::string body;
        bool apiKey;
        bool contentType;
    };
    const Case cases[] = {
        {301, elsewhere, "GET", "", false, false},  {302, elsewhere, "GET", "", false, false},
        {303, elsewhere, "GET", "", false, false},  {303, "/echo", "GET", "", true, false},
        {307, "/echo", "POST", "c2VjcmV0", true, true}, {308, elsewhere, "POST", "c2VjcmV0", false, false},
    };
    for (const auto& [status, to, method, body, apiKey, contentType] : cases) {
        SCOPED_TRACE(std::to_string(status) + " to " + to);
        auto request = MutableURLRequest::create(
            *URL::fromString(server_.url("/redirect?status=" + std::to_string(status) + "&to=" + to)));
        request->setHTTPMethod("POST");
        request->setHTTPBody(Data{'s', 'e', 'c', 'r', 'e', 't'});
        request->setValueForHTTPHeaderField("text/plain", "Content-Type");
        request->setValueForHTTPHeaderField("k3y", "X-API-Key");
        const auto recorder = load(request->copy());
        EXPECT_EQ(recorder->events, (std::vector<std::string>{"response", "data", "finish"}));
        const auto wire = seen(*recorder);
        EXPECT_EQ(wire.method(), method);
        EXPECT_EQ(wire.body(), body);
        EXPECT_EQ(wire.field("X-API-Key") == "k3y", apiKey);
        EXPECT_EQ(wire.field("Content-Type") == "text/plain", contentType);
    }
}

// A redirect whose location names nowhere cannot be followed, so it is the
// answer, delivered as it came: status, fields and body.
TEST_F(URLConnectionTest, ARedirectThatCannotBeFollowedIsTheAnswerBodyIncluded)
{
    for (const auto& [location, escaped] : {std::pair{"http://[bad", "http%3A%2F%2F%5Bbad"},
                                            std::pair{"http://a b/", "http%3A%2F%2Fa%20b%2F"}}) {
        SCOPED_TRACE(location);
        const auto recorder = load(request(server_.url("/redirect?status=301&to=" + std::string(escaped))));
        EXPECT_EQ(recorder->events, (std::vector<std::string>{"response", "data", "finish"}));
        ASSERT_TRUE(recorder->response);
        EXPECT_EQ(recorder->response->statusCode(), 301);
        EXPECT_EQ(recorder->response->valueForHTTPHeaderField("Location"), location);
        EXPECT_EQ(recorder->text(), "moved");
    }
}

TEST_F(URLConnectionTest, ReportsEachKindOfFailureInTheURLDomain)
{
    // A port nobody listens on: bound, then closed.
    int port = 0;
    close(testsupport::bindLoopbackSocket(port));
    const auto refused = "http://127.0.0.1:" + std::to_string(port) + "/";

    struct Case {
        std::string url;
        std::int64_t code;
    };
    const Case cases[] = {
        {refused, NSURLErrorCannotConnectToHost},
        {"http://no-such-host.invalid/", NSURLErrorCannotFindHost},
        {server_.url("/close-mid-body"), NSURLErrorNetworkConnectionLost},
        {server_.url("/garbage"), NSURLErrorBadServerResponse},
        {server_.url("/loop"), NSURLErrorHTTPTooManyRedirects},
        {"gopher://127.0.0.1/", NSURLErrorUnsupportedURL},
        // Without a scheme libcurl would guess one and send the request.
        {"no-such-host.invalid/echo", NSURLErrorUnsupportedURL},
    };
    for (const auto& [url, code] : cases) {
        SCOPED_TRACE(url);
        const auto recorder = load(request(url));
        ASSERT_TRUE(recorder->ended());
        // Only a connection lost mid-body had an answer to tell of first;
        // the redirects of a loop are not answers.
        if (code == NSURLErrorNetworkConnectionLost) {
            EXPECT_EQ(recorder->events.back(), "fail");
        } else {
            EXPECT_EQ(recorder->events, (std::vector<std::string>{"fail"}));
        }
        ASSERT_TRUE(recorder->error);
        EXPECT_EQ(recorder->error->domain(), NSURLErrorDomain);
        EXPECT_EQ(recorder->error->code(), code);
        EXPECT_EQ(recorder->error->userInfo().get(NSURLErrorFailingURLStringErrorKey), Value(url));
    }
}

// Errors are printed and logged: the failing URL they carry keeps the user
// name but never the password.
TEST_F(URLConnectionTest, AFailingURLInAnErrorLeavesThePasswordOut)
{
    int port = 0;
    close(testsupport::bindLoopbackSocket(port));
    const std::string hostAndPort = "127.0.0.1:" + std::to_string(port);
    const std::pair<std::string, std::string> cases[] = {
        {"http://jo:s3cret@" + hostAndPort + "/a?b=c", "http://jo@" + hostAndPort + "/a?b=c"},
        {"http:/jo:s3cret@" + hostAndPort + "/", "http:/jo@" + hostAndPort + "/"},
        {"http://:s3cret@" + hostAndPort, "http://@" + hostAndPort},
        {"http://jo@" + hostAndPort + "/x:y@z", "http://jo@" + hostAndPort + "/x:y@z"},
    };
    for (const auto& [url, shown] : cases) {
        SCOPED_TRACE(url);
        const auto recorder = load(request(url));
        ASSERT_TRUE(recorder->error);
        EXPECT_EQ(recorder->error->code(), NSURLErrorCannotConnectToHost);
        EXPECT_EQ(recorder->error->userInfo().get(NSURLErrorFailingURLStringErrorKey), Value(shown));
    }
}

// A method is sent as part of the request line: one that is not an HTTP token
// could split the request, so it is refused before anything is sent.
TEST_F(URLConnectionTest, RefusesAMethodThatIsNotAToken)
{
    for (const char* method : {"GET / HTTP/1.1\r\nHost: x\r\n\r\nGET", "", "PO ST"}) {
        SCOPED_TRACE(testing::PrintToString(method));
        auto request = MutableURLRequest::create(*URL::fromString(server_.url("/echo")));
        request->setHTTPMethod(method);
        const auto recorder = load(request->copy());
        EXPECT_EQ(recorder->events, (std::vector<std::string>{"fail"}));
        ASSERT_TRUE(recorder->error);
        EXPECT_EQ(recorder->error->code(), NSURLErrorBadURL);
    }
    EXPECT_EQ(load(request(server_.url("/connections")))->text(), "1");
}

// Headers of a megabyte, in one line or in many, are no answer we take: the
// load fails as one from a server that does not speak HTTP would, and stores
// none of it. Large blocks under the bound still arrive whole.
TEST_F(URLConnectionTest, HeadersOfAMegabyteAreABadAnswer)
{
    for (const char* query : {"bytes=1048576", "bytes=1048576&lines=1", "bytes=4194304&tiny=1"}) {
        SCOPED_TRACE(query);
        const auto recorder = load(request(server_.url(std::string("/huge-header?") + query)));
        EXPECT_EQ(recorder->events, (std::vector<std::string>{"fail"}));
        ASSERT_TRUE(recorder->error);
        EXPECT_EQ(recorder->error->code(), NSURLErrorBadServerResponse);
    }

    const auto lines = load(request(server_.url("/huge-header?bytes=204800&lines=1")));
    EXPECT_EQ(lines->events.back(), "finish");
    ASSERT_TRUE(lines->response);
    EXPECT_EQ(lines->response->allHeaderFields().get("X-Filler-199"), Value(std::string(1000, 'f')));
    EXPECT_EQ(lines->text(), "ok");

    // Some seventeen thousand fields, each new: each one found in its own
    // time, not by a scan of all the others.
    const auto tiny = load(request(server_.url("/huge-header?bytes=204800&tiny=1")));
    EXPECT_EQ(tiny->events.back(), "finish");
    ASSERT_TRUE(tiny->response);
    EXPECT_GT(tiny->response->allHeaderFields().size(), 17000u);
    EXPECT_EQ(tiny->response->allHeaderFields().get("T16999"), Value("v"));
}

TEST_F(URLConnectionTest, TimesOutWhenTheServerStaysSilent)
{
    // The server would answer only after a minute: the load ends long before.
    const auto recorder = load(request(server_.url("/slow?seconds=60"), 1));
    ASSERT_TRUE(recorder->error);
    EXPECT_EQ(recorder->error->code(), NSURLErrorTimedOut);

    // The next load on this thread takes the same easy handle: it waits out
    // a silence longer than the last load's time-out, within its own.
    const auto patient = load(request(server_.url("/slow?seconds=2.5"), 20));
    EXPECT_EQ(patient->events.back(), "finish");
    EXPECT_EQ(patient->text(), "late");
}

// Loads one after another on a thread reuse one easy handle; each is sent as
// its own request says, with nothing of the one before.
TEST_F(URLConnectionTest, ALoadCarriesNothingOfTheLoadBeforeIt)
{
    const auto send = [this](const std::string& method, std::optional<std::string> body,
                             std::vector<std::pair<std::string, std::string>> fields, const std::string& path = "/echo") {
        auto request = MutableURLRequest::create(*URL::fromString(server_.url(path)));
        request->setHTTPMethod(method);
        if (body) {
            request->setHTTPBody(Data(body->begin(), body->end()));
        }
        for (const auto& [name, value] : fields) {
            request->setValueForHTTPHeaderField(value, name);
        }
        return load(request->copy());
    };
    const auto expectBare = [this](Recorder& recorder, const std::string& method) {
        const auto wire = seen(recorder);
        EXPECT_EQ(wire.method(), method);
        EXPECT_EQ(wire.body(), "");
        for (const char* field : {"Content-Type", "Content-Length", "X-Custom", "Authorization", "Expect"}) {
            EXPECT_FALSE(wire.field(field)) << field;
        }
        EXPECT_EQ(wire.field("User-Agent"), "Zarvo-URLLoading/1 (Linux)");
    };
    const std::vector<std::pair<std::string, std::string>> bodyFields{
        {"Content-Type", "application/x-www-form-urlencoded"}, {"X-Custom", "one"}, {"User-Agent", "mine/1"}};

    for (const char* method : {"POST", "PUT"}) {
        SCOPED_TRACE(method);
        EXPECT_EQ(seen(*send(method, "a=1", bodyFields)).body(), "YT0x");
        expectBare(*send("GET", std::nullopt, {}), "GET");
    }
    send("POST", "a=1", bodyFields);
    expectBare(*send("DELETE", std::nullopt, {}), "DELETE");

    // A HEAD asks for no body; the GET after it gets one.
    EXPECT_TRUE(send("HEAD", std::nullopt, {{"X-Custom", "one"}})->body.empty());
    const auto afterHead = send("GET", std::nullopt, {});
    EXPECT_EQ(afterHead->events, (std::vector<std::string>{"response", "data", "finish"}));
    expectBare(*afterHead, "GET");

    // A POST redirected by a 303 goes on as a GET on the same handle; the
    // next load is a POST again, with its body.
    const auto redirected = send("POST", "a=1", bodyFields, "/redirect?status=303&to=/echo");
    EXPECT_EQ(seen(*redirected).method(), "GET");
    EXPECT_EQ(seen(*send("POST", "b=2", {})).body(), "Yj0y");

    // The user and password of one URL go with that load only.
    const auto withUser = load(request("http://user:secret@127.0.0.1:" + std::to_string(server_.port()) + "/echo"));
    EXPECT_TRUE(seen(*withUser).field("Authorization"));
    expectBare(*send("GET", std::nullopt, {}), "GET");
}

TEST_F(URLConnectionTest, CarriesALargeBodyInManyChunks)
{
    const auto recorder = load(request(server_.url("/big?bytes=10485760")));
    EXPECT_EQ(recorder->events.back(), "finish");
    ASSERT_EQ(recorder->body.size(), 10485760u);
    EXPECT_GT(recorder->chunks, 1);
    for (std::size_t offset : {std::size_t{0}, std::size_t{255}, std::size_t{10485759}}) {
        EXPECT_EQ(recorder->body[offset], offset % 256);
    }
}

TEST_F(URLConnectionTest, ReusesOneConnectionForLoadsOneAfterAnother)
{
    for (int i = 0; i < 3; ++i) {
        load(request(server_.url("/echo")));
    }
    EXPECT_EQ(load(request(server_.url("/connections")))->text(), "1");
    // The kept connection stays watched, but keeps nothing running.
    EXPECT_FALSE(RunLoop::currentRunLoop()->runModeBeforeDate(NSDefaultRunLoopMode, Date::now().dateByAddingTimeInterval(5)));
}

TEST_F(URLConnectionTest, AKeptConnectionThatTheServerClosesIsLeftAloneAndReplaced)
{
    EXPECT_EQ(load(request(server_.url("/hang-up")))->text(), "bye");
    // The closed connection is ready to read for good; while it waits for
    // curl it must not wake the loop again and again. A repeating timer
    // keeps the loop running meanwhile, and each pass that it does not end
    // was woken by something else.
    const auto loop = RunLoop::currentRunLoop();
    int ticks = 0;
    const auto ticker = Timer::create(0.01, true, [&](Timer&) { ++ticks; });
    loop->addTimer(ticker, NSDefaultRunLoopMode);
    int passes = 0;
    while (ticks < 20 && loop->runModeBeforeDate(NSDefaultRunLoopMode, Date::now().dateByAddingTimeInterval(5))) {
        ++passes;
    }
    ticker->invalidate();
    EXPECT_LT(passes, 40);

    const auto next = load(request(server_.url("/echo")));
    EXPECT_EQ(next->events.back(), "finish");
    EXPECT_EQ(load(request(server_.url("/connections")))->text(), "2");
}

TEST_F(URLConnectionTest, NothingIsSaidAfterCancelAndTheLoopFallsEmpty)
{
    auto recorder = std::make_shared<Recorder>();
    const auto connection = URLConnection::create(request(server_.url("/big?bytes=4000000")), recorder);
    recorder->onEvent = [&](const char* event) {
        if (std::string(event) == "response") {
            connection->cancel();
        }
    };
    const auto loop = RunLoop::currentRunLoop();
    int passes = 0;
    while (loop->runModeBeforeDate(NSDefaultRunLoopMode, Date::now().dateByAddingTimeInterval(30)) && passes < 10000) {
        ++passes;
    }
    EXPECT_LT(passes, 10000);
    EXPECT_EQ(recorder->events, (std::vector<std::string>{"response"}));
    EXPECT_TRUE(connection->isCancelled());
    EXPECT_EQ(recorder.use_count(), 1);  // the connection let its delegate go

    // The cancelled load's easy handle serves the next load whole.
    const auto next = load(request(server_.url("/echo")));
    EXPECT_EQ(next->events, (std::vector<std::string>{"response", "data", "finish"}));
    EXPECT_EQ(seen(*next).method(), "GET");

    // Cancelled before it starts, a connection never loads.
    auto unstarted = std::make_shared<Recorder>();
    const auto never = URLConnection::create(request(server_.url("/echo")), unstarted, false);
    never->cancel();
    never->start();
    EXPECT_FALSE(loop->runModeBeforeDate(NSDefaultRunLoopMode, Date::now().dateByAddingTimeInterval(1)));
    EXPECT_TRUE(unstarted->events.empty());
}

TEST_F(URLConnectionTest, ADelegateQueueGetsEveryCallbackInOrder)
{
    const auto queue = OperationQueue::create();
    queue->setMaxConcurrentOperationCount(1);
    auto recorder = std::make_shared<Recorder>();
    std::vector<OperationQueueRef> queuesSeen;
    recorder->onEvent = [&](const char*) { queuesSeen.push_back(OperationQueue::currentQueue()); };
    const auto connection = URLConnection::create(request(server_.url("/chunked")), recorder, false);
    connection->setDelegateQueue(queue);
    connection->start();
    ASSERT_TRUE(recorder->waitUntilEnded(std::chrono::seconds(30)));
    queue->waitUntilAllOperationsAreFinished();
    EXPECT_EQ(recorder->events, (std::vector<std::string>{"response", "data", "finish"}));
    EXPECT_EQ(recorder->text(), "alpha beta gamma");
    ASSERT_EQ(queuesSeen.size(), 2u);
    EXPECT_EQ(queuesSeen[0], queue);
    EXPECT_EQ(queuesSeen[1], queue);
}

TEST_F(URLConnectionTest, CancelFromAnotherThreadStopsAQueuedLoad)
{
    const auto queue = OperationQueue::create();
    queue->setMaxConcurrentOperationCount(1);
    auto recorder = std::make_shared<Recorder>();
    const auto connection = URLConnection::create(request(server_.url("/held")), recorder, false);
    connection->setDelegateQueue(queue);
    connection->start();
    EXPECT_EQ(load(request(server_.url("/held/came?count=1")))->text(), "1");
    std::thread([&] { connection->cancel(); }).join();
    // The server holds the request until the client hangs up: the cancel
    // ended the transfer, not just the callbacks.
    EXPECT_EQ(load(request(server_.url("/held/hung-up?count=1")))->text(), "1");
    queue->waitUntilAllOperationsAreFinished();
    EXPECT_TRUE(recorder->events.empty());
}

TEST_F(URLConnectionTest, GoesThroughTheProxyTheEnvironmentNames)
{
    // The test server answers a proxy request by echoing it, so the absolute
    // target shows that the load went through it.
    setenv("http_proxy", server_.url("").c_str(), 1);
    const auto recorder = load(request("http://proxied.example/echo"));
    EXPECT_EQ(seen(*recorder).target(), "http://proxied.example/echo");
    setenv("no_proxy", "proxied.example", 1);
    const auto bypassed = load(request("http://proxied.example/echo"));
    EXPECT_EQ(bypassed->events.back(), "fail");
}

}  // namespace
