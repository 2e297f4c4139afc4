// The browser sign-in against a scripted accounts host, with the test playing
// the browser: it opens nothing, but sends the return to the launcher's
// loopback listener as a browser would.
#include <boost/json.hpp>
#include <gtest/gtest.h>
#include <httplib.h>

#include "account_fixture.h"
#include "launcher/account/browser_sign_in.h"

namespace olvane_launcher::account::testing {
namespace {

using launcher_core::accounts::SignInProvider;
using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

// The message expected when the host's answer is unusable, be it a session for another game or a
// start with a refused flow or address.
constexpr char malformed[] = "Can't reach Olvane accounts right now. Try again soon.";
// A run of one letter, so that a request body can be searched for this proof and told from one
// made of another letter.
const std::string proof(43, 'p');

class BrowserTest : public AccountTest {
 protected:
  void SetUp() override {
    AccountTest::SetUp();
    // One "second" of the flow's waits lasts 20 ms here.
    AccountOptions fast;
    // With pollSeconds 1 the poller then asks about every 20 ms, which keeps the tests that need
    // several polls short.
    fast.second = milliseconds(20);
    // Replaces the state the base class built, since the length of a second is fixed by the
    // options given at construction.
    state_ = make_state(std::move(fast));
    secrets_.push_back("browser-token-1");
    host_.answer("POST", "/v1/provider-flows/Flow123/result", Reply::empty(202));
    host_.answer("POST", "/v1/provider-flows/Flow123/cancel", Reply::empty(204));
    script_flow("Flow123", 1);
    // The host's threads can still answer the flow's last requests while the
    // test is taken down: the record they write to is shared with them.
    host_.on_request([times = times_](const olvane_fake::RecordedRequest& request) {
      std::lock_guard lock(times->mutex);
      times->list.emplace_back(request.path, Clock::now());
    });
  }

  // The url goes into the JSON unescaped. An empty one stands for a page on the host's own origin,
  // so a case that passes an empty url tests the flow id alone. Calling this again replaces the
  // answer for the next start.
  void script_flow(const std::string& flow, int poll_seconds, std::string url = "") {
    if (url.empty()) url = host_.origin() + "/sign-in/apple?flow=" + flow;
    host_.answer("POST", "/v1/provider-sign-in",
                 Reply::json(200, R"({"url":")" + url + R"(","flow":")" + flow + R"(","pollSeconds":)" +
                                      std::to_string(poll_seconds) + "}"));
  }

  boost::json::object body_of(const olvane_fake::RecordedRequest& request) {
    return boost::json::parse(request.body).as_object();
  }

  // The code verifier the poller shows, from its first result or cancel request.
  std::string verifier_seen() {
    // The start request carries the challenge but not the verifier, so the verifier can be read
    // only once a result or cancel request has arrived. Until then this gives an empty string. It
    // takes the first flow request recorded, whatever its flow id.
    for (auto& request : host_.requests()) {
      if (request.path.starts_with("/v1/provider-flows/")) {
        return std::string(body_of(request).at("codeVerifier").as_string());
      }
    }
    return {};
  }

  std::uint16_t listener_port() {
    // The launcher tells the host its port in the start request, and the newest one counts when a
    // test starts several flows. Call this after a start has reached the host.
    auto start = requests_to("POST", "/v1/provider-sign-in");
    EXPECT_FALSE(start.empty());
    return static_cast<std::uint16_t>(body_of(start.back()).at("return").at("port").as_int64());
  }

  // The browser coming back to the launcher's page.
  int send_return(std::uint16_t port, const std::string& flow, const std::string& with_proof) {
    httplib::Client browser("127.0.0.1", port);
    auto answer = browser.Get("/olvane-return?flow=" + flow + "&proof=" + with_proof);
    // No HTTP answer at all becomes -1, which is how the tests recognise a closed listener.
    return answer ? answer->status : -1;
  }

  std::vector<Clock::time_point> times_of(const std::string& path) {
    // The host's threads keep adding to the list, so the matching times are copied out under its
    // lock.
    std::lock_guard lock(times_->mutex);
    std::vector<Clock::time_point> found;
    for (auto& [seen, at] : times_->list) {
      if (seen == path) found.push_back(at);
    }
    return found;
  }

  bool flow_running() {
    auto locked = state_->lock();
    return locked->browser_flow.has_value();
  }

  std::optional<std::string> flow_error() {
    auto locked = state_->lock();
    return locked->flow_error;
  }

  struct Times {
    std::mutex mutex;
    std::vector<std::pair<std::string, Clock::time_point>> list;
  };
  std::shared_ptr<Times> times_ = std::make_shared<Times>();
};

TEST_F(BrowserTest, SignsInEndToEndWithTheProofKeyAndTheReturn) {
  AccountOptions slower;
  slower.second = milliseconds(300);
  state_ = make_state(std::move(slower));
  {
    // Leftovers of an earlier attempt. A start has to clear both, which the snapshot further down
    // checks.
    auto locked = state_->lock();
    locked->flow_error = "Sign-in was cancelled.";
    locked->notice = "old notice";
  }
  script_flow("Flow123", 10);  // 3 s between polls: the return must not wait for them
  const auto begun = Clock::now();
  // The result is an optional message: empty when the flow has started, otherwise the text to
  // show. A false value is therefore the success.
  auto started = run(start_browser_sign_in(state_, SignInProvider::Google));
  ASSERT_FALSE(started) << *started;

  // The start: its request, the page opened as received, the flow shown.
  auto start = requests_to("POST", "/v1/provider-sign-in");
  ASSERT_EQ(start.size(), 1u);
  const std::string challenge(body_of(start[0]).at("codeChallenge").as_string());
  // The whole body is compared as text, so a further member or another order of members would fail
  // as well. The challenge and the port differ from run to run and are read back from the request.
  EXPECT_EQ(start[0].body, R"({"game":"launcher","provider":"google","codeChallenge":")" + challenge +
                               R"(","via":"browser","return":{"kind":"loopback","port":)" +
                               std::to_string(listener_port()) + "}}");
  {
    std::lock_guard lock(opened_mutex_);
    ASSERT_EQ(opened_.size(), 1u);
    EXPECT_EQ(opened_[0], host_.origin() + "/sign-in/apple?flow=Flow123");
  }
  AccountSnapshot running = account_snapshot(*state_);
  EXPECT_EQ(running.flow_in_progress, SignInProvider::Google);
  EXPECT_FALSE(running.flow_error);
  EXPECT_FALSE(running.notice);

  // The browser comes back for another flow (ignored), then for this one:
  // the poller asks at once with the proof, and keeps sending it.
  EXPECT_EQ(send_return(listener_port(), "OtherFlow", std::string(43, 'x')), 200);
  // Both answers are scripted before the return is sent, because the poller asks as soon as it
  // arrives. The single 202 is used up first and forces a second poll, which shows that the proof
  // is sent again.
  host_.answer_once("POST", "/v1/provider-flows/Flow123/result", Reply::empty(202));
  host_.answer("POST", "/v1/provider-flows/Flow123/result",
               Reply::json(200, session_json("subject-1", "launcher", "browser-token-1", R"("providers":["google"])")));
  EXPECT_EQ(send_return(listener_port(), "Flow123", proof), 200);
  // The second poll comes a full interval of 3 s after the first, hence the longer limit.
  ASSERT_TRUE(eventually([&] { return stored().has_value(); }, std::chrono::seconds(30)));
  ASSERT_TRUE(eventually([&] { return !flow_running(); }));

  auto results = requests_to("POST", "/v1/provider-flows/Flow123/result");
  // Two requests in all: the return for OtherFlow got its page with status 200 but set off no
  // poll.
  ASSERT_EQ(results.size(), 2u);
  const std::string verifier = verifier_seen();
  // The verifier is made by the launcher during the test, so it can be registered for the log
  // search only now.
  secrets_.push_back(verifier);
  EXPECT_EQ(results[0].body, R"({"codeVerifier":")" + verifier + R"(","returnProof":")" + proof + "\"}");
  EXPECT_EQ(results[1].body, results[0].body);
  // Ties the two requests together: the verifier shown at the end must hash to the challenge sent
  // at the start.
  EXPECT_EQ(proof_challenge(verifier), challenge);
  EXPECT_EQ(verifier.size(), 43u);
  // Without the return, the first poll would come one interval after the start.
  EXPECT_LT(times_of("/v1/provider-flows/Flow123/result").front() - begun, milliseconds(3000));

  EXPECT_EQ(stored()->token, "browser-token-1");
  // The session names no email address, so the label is made from its provider.
  EXPECT_EQ(stored()->label, "your Google account");
  EXPECT_FALSE(flow_error());
  // A flow that ended with a session is not cancelled on the server.
  EXPECT_TRUE(requests_to("POST", "/v1/provider-flows/Flow123/cancel").empty());
  // The listener closed with the flow.
  EXPECT_EQ(send_return(listener_port(), "Flow123", proof), -1);
}

// A later return of the same flow (another tab, or another program on this
// machine that learnt the port) cannot replace the proof of the first one.
TEST_F(BrowserTest, FirstReturnOfTheFlowKeepsItsProof) {
  ASSERT_FALSE(run(start_browser_sign_in(state_, SignInProvider::Apple)));
  const std::string later(43, 'q');
  // Counts the polls so far that carried the given proof.
  auto bodies_with = [this](const std::string& with_proof) {
    std::size_t count = 0;
    for (auto& request : requests_to("POST", "/v1/provider-flows/Flow123/result")) {
      if (request.body.find(with_proof) != std::string::npos) ++count;
    }
    return count;
  };
  EXPECT_EQ(send_return(listener_port(), "Flow123", proof), 200);
  ASSERT_TRUE(eventually([&] { return bodies_with(proof) >= 1; }));
  EXPECT_EQ(send_return(listener_port(), "Flow123", later), 200);
  // Counted after the later return has been answered, so the three further polls were made with
  // that return already received. If it had replaced the proof, this count would stop growing.
  const std::size_t before = bodies_with(proof);
  ASSERT_TRUE(eventually([&] { return bodies_with(proof) >= before + 3; }));
  EXPECT_EQ(bodies_with(later), 0u);
  cancel_browser_sign_in(*state_);
  ASSERT_TRUE(eventually([&] { return !flow_running(); }));
}

TEST_F(BrowserTest, PollsAtTheClampedIntervalAfterEachAnswer) {
  // pollSeconds 0, 4 and 60 give 1, 4 and 10 of the test's 250 ms seconds.
  AccountOptions slower;
  slower.second = milliseconds(250);
  state_ = make_state(std::move(slower));
  for (auto [poll, expected] : {std::pair{0, 250}, std::pair{4, 1000}, std::pair{60, 2500}}) {
    host_.clear_requests();
    {
      // Without this, the first entry would be a poll of the round before, earlier than begun.
      std::lock_guard lock(times_->mutex);
      times_->list.clear();
    }
    script_flow("Flow123", poll);
    const auto begun = Clock::now();
    ASSERT_FALSE(run(start_browser_sign_in(state_, SignInProvider::Apple)));
    ASSERT_TRUE(eventually([&] { return times_of("/v1/provider-flows/Flow123/result").size() >= 3; },
                           std::chrono::seconds(60)));
    cancel_browser_sign_in(*state_);
    auto at = times_of("/v1/provider-flows/Flow123/result");
    const milliseconds interval(expected);
    EXPECT_GE(at[0] - begun, interval) << "the first poll comes one interval after the start";
    for (std::size_t i = 1; i < 3; ++i) {
      // The times are arrivals at the host. The wait starts after an answer, so the gap between
      // two arrivals is the interval plus the time of the exchange, and cannot be shorter than the
      // interval.
      EXPECT_GE(at[i] - at[i - 1], interval) << "pollSeconds " << poll;
      // Room for a loaded machine, yet below what a missing clamp would give
      // (10 seconds for pollSeconds 0, 60 for pollSeconds 60).
      EXPECT_LT(at[i] - at[i - 1], interval + milliseconds(1500)) << "pollSeconds " << poll;
    }
    // Each round uses the same flow id, so this round's cancel must arrive before the next one
    // clears the requests. Otherwise it would be counted there as a second cancel.
    ASSERT_TRUE(eventually([&] { return requests_to("POST", "/v1/provider-flows/Flow123/cancel").size() == 1; }));
  }
}

TEST_F(BrowserTest, WaitedOutAnswersPollAgainAndAnErrorEndsTheFlow) {
  // Six answers that leave the flow running: not ready, rate limited, two server errors, a 200
  // without a body and a session without a token. With the error scripted below, that makes the
  // seven polls counted at the end.
  for (Reply reply : {Reply::json(202, "{}"), Reply::failure(429, "rate_limited"), Reply::empty(500),
                      Reply::failure(503, "x"), Reply::empty(200), Reply::json(200, session_json("s", "launcher", ""))}) {
    host_.answer_once("POST", "/v1/provider-flows/Flow123/result", reply);
  }
  // Used once the six single answers are spent.
  host_.answer("POST", "/v1/provider-flows/Flow123/result", Reply::failure(400, "provider_cancelled"));
  ASSERT_FALSE(run(start_browser_sign_in(state_, SignInProvider::Apple)));
  ASSERT_TRUE(eventually([&] { return !flow_running(); }));
  EXPECT_EQ(requests_to("POST", "/v1/provider-flows/Flow123/result").size(), 7u);
  EXPECT_EQ(flow_error(), "Sign-in was cancelled.");
  EXPECT_EQ(account_snapshot(*state_).flow_error, "Sign-in was cancelled.");
  EXPECT_FALSE(stored());
}

TEST_F(BrowserTest, ASessionOfAnotherGameEndsTheFlowUnsigned) {
  // Subject and token are present, but the flow asked for the game launcher. A session naming
  // another game counts as a malformed answer, and its token is not stored.
  host_.answer("POST", "/v1/provider-flows/Flow123/result",
               Reply::json(200, session_json("subject-1", "tidewake", "browser-token-1")));
  ASSERT_FALSE(run(start_browser_sign_in(state_, SignInProvider::Apple)));
  ASSERT_TRUE(eventually([&] { return !flow_running(); }));
  EXPECT_EQ(flow_error(), malformed);
  EXPECT_FALSE(stored());
}

TEST_F(BrowserTest, TheDeadlineEndsTheFlowWithoutACancelRequest) {
  AccountOptions faster;
  faster.second = milliseconds(2);  // 600 of them: 1.2 s
  state_ = make_state(std::move(faster));
  const auto begun = Clock::now();
  ASSERT_FALSE(run(start_browser_sign_in(state_, SignInProvider::Apple)));
  ASSERT_TRUE(eventually([&] { return !flow_running(); }, std::chrono::seconds(30)));
  // begun is taken before the start, so the measured time includes the whole span up to the
  // deadline.
  EXPECT_GE(Clock::now() - begun, milliseconds(1200));
  EXPECT_EQ(flow_error(), "That sign-in ran out. Start it again.");
  // It kept polling until then.
  EXPECT_GE(requests_to("POST", "/v1/provider-flows/Flow123/result").size(), 2u);
  EXPECT_TRUE(requests_to("POST", "/v1/provider-flows/Flow123/cancel").empty());
}

TEST_F(BrowserTest, CancelEndsTheFlowAtOnceAndOnTheServerOnce) {
  // Ten of the 20 ms seconds put the first poll 200 ms away, which leaves room to cancel before
  // it. The check at the end that no result was asked for depends on this.
  script_flow("Flow123", 10);
  ASSERT_FALSE(run(start_browser_sign_in(state_, SignInProvider::Apple)));
  // Read after the start has returned, so that only the redraw requests that follow it are
  // counted.
  const int before = notified_;
  cancel_browser_sign_in(*state_);
  // Checked without waiting: the flow is gone from the state when the cancel call returns, while
  // the request to the host follows in the background.
  EXPECT_FALSE(flow_running());
  ASSERT_TRUE(eventually([&] { return requests_to("POST", "/v1/provider-flows/Flow123/cancel").size() == 1; }));
  ASSERT_TRUE(eventually([&] { return notified_ == before + 2; }));  // the cancel's and the poller's end
  // No poll was made, so the verifier comes from the cancel request and can be read only after
  // that has arrived.
  const std::string verifier = verifier_seen();
  secrets_.push_back(verifier);
  EXPECT_EQ(requests_to("POST", "/v1/provider-flows/Flow123/cancel")[0].body,
            R"({"codeVerifier":")" + verifier + "\"}");
  EXPECT_FALSE(flow_error());
  EXPECT_TRUE(requests_to("POST", "/v1/provider-flows/Flow123/result").empty());
}

TEST_F(BrowserTest, ASessionArrivingAfterTheCancelIsRevokedNotStored) {
  std::atomic<bool> asked{false};
  std::atomic<bool> cancelled{false};
  // Holds the answer to the poll until the test has cancelled, so the session is certain to arrive
  // afterwards. The time limit frees the host's thread if the test stops before the cancel.
  host_.on_request([&](const olvane_fake::RecordedRequest& request) {
    if (request.path != "/v1/provider-flows/Flow123/result") return;
    asked = true;
    const auto limit = Clock::now() + std::chrono::seconds(10);
    while (!cancelled && Clock::now() < limit) std::this_thread::sleep_for(milliseconds(2));
  });
  host_.answer("POST", "/v1/provider-flows/Flow123/result",
               Reply::json(200, session_json("subject-1", "launcher", "browser-token-1")));
  ASSERT_FALSE(run(start_browser_sign_in(state_, SignInProvider::Apple)));
  // The cancel has to meet a poll already on its way; a cancel before the first poll would leave
  // no session to revoke.
  ASSERT_TRUE(eventually([&] { return asked.load(); }));
  cancel_browser_sign_in(*state_);
  cancelled = true;
  ASSERT_TRUE(eventually([&] { return requests_to("DELETE", "/v1/session").size() == 1; }));
  // The host had already issued the session, so it is ended there with its own token.
  EXPECT_EQ(requests_to("DELETE", "/v1/session")[0].header("authorization"), "Bearer browser-token-1");
  EXPECT_FALSE(stored());
  EXPECT_FALSE(flow_error());
}

TEST_F(BrowserTest, ANewStartCancelsTheRunningFlow) {
  script_flow("Flow123", 10);
  ASSERT_FALSE(run(start_browser_sign_in(state_, SignInProvider::Apple)));
  // SetUp scripts the result of Flow123 alone, so the second flow needs its own.
  host_.answer("POST", "/v1/provider-flows/Flow456/result", Reply::empty(202));
  script_flow("Flow456", 10);
  ASSERT_FALSE(run(start_browser_sign_in(state_, SignInProvider::Google)));
  ASSERT_TRUE(eventually([&] { return requests_to("POST", "/v1/provider-flows/Flow123/cancel").size() == 1; }));
  std::this_thread::sleep_for(milliseconds(50));  // the old poller's end has run
  auto locked = state_->lock();
  ASSERT_TRUE(locked->browser_flow);
  EXPECT_EQ(locked->browser_flow->flow, "Flow456");
  EXPECT_EQ(locked->browser_flow->provider, SignInProvider::Google);
  // The end of the first flow's poller must not leave an error, or clear the flow, in a state that
  // now belongs to the second.
  EXPECT_FALSE(locked->flow_error);
  std::lock_guard opened(opened_mutex_);
  EXPECT_EQ(opened_.size(), 2u);
  // The state's lock is still held here, so the flow's cancel signal is fired directly to stop its
  // poller before teardown.
  locked->browser_flow->cancel.fire();
}

TEST_F(BrowserTest, AFlowSupersededBySignInIsCancelledWithoutAPage) {
  std::atomic<bool> asked{false};
  std::atomic<bool> signed_in{false};
  host_.on_request([&](const olvane_fake::RecordedRequest& request) {
    if (request.path != "/v1/provider-sign-in") return;
    asked = true;
    const auto limit = Clock::now() + std::chrono::seconds(10);
    while (!signed_in && Clock::now() < limit) std::this_thread::sleep_for(milliseconds(2));
  });
  // run blocks its thread, and this one is needed to sign in while the start waits for its answer.
  auto started = std::async(std::launch::async, [&] { return run(start_browser_sign_in(state_, SignInProvider::Apple)); });
  ASSERT_TRUE(eventually([&] { return asked.load(); }));
  // This takes the state's lock, so it also shows that the start does not hold the lock while it
  // waits for the host.
  sign_in_locally(record());
  signed_in = true;
  // Being overtaken by a sign-in is not an error to show, so the message is empty. The flow that
  // the host has created meanwhile is cancelled there.
  EXPECT_FALSE(started.get());
  ASSERT_TRUE(eventually([&] { return requests_to("POST", "/v1/provider-flows/Flow123/cancel").size() == 1; }));
  EXPECT_FALSE(flow_running());
  std::lock_guard lock(opened_mutex_);
  EXPECT_TRUE(opened_.empty());
}

TEST_F(BrowserTest, AStartFailsOnAnAnswerItCannotTrust) {
  struct Case {
    std::string flow;
    std::string url;
  };
  const Case cases[] = {
      {"Flow123", "https://accounts.elsewhere.example/sign-in"},
      {"Flow123", "http://127.0.0.2:" + std::to_string(host_.port()) + "/sign-in"},
      {"Flow123", "http://127.0.0.1:" + std::to_string(host_.port() == 65535 ? 1 : host_.port() + 1) + "/x"},
      {"Flow123", "https://127.0.0.1:" + std::to_string(host_.port()) + "/sign-in"},
      {"Flow-123", ""},
      {"", ""},
      {"Flow123", "http://evil.example\\\\@127.0.0.1:" + std::to_string(host_.port()) + "/"},
  };
  for (const Case& c : cases) {
    host_.clear_requests();
    script_flow(c.flow, 1, c.url);
    auto started = run(start_browser_sign_in(state_, SignInProvider::Apple));
    ASSERT_TRUE(started) << c.flow << " " << c.url;
    EXPECT_EQ(*started, malformed) << c.flow << " " << c.url;
    EXPECT_FALSE(flow_running());
    // The requests were cleared above, so the port is the one this case's start announced.
    EXPECT_EQ(send_return(listener_port(), "Flow123", proof), -1) << "the listener is closed";
  }
  std::lock_guard lock(opened_mutex_);
  EXPECT_TRUE(opened_.empty());

  // A refusal with a known code has its own message, unlike the malformed answers above.
  host_.answer("POST", "/v1/provider-sign-in", Reply::failure(503, "provider_unavailable"));
  auto refused = run(start_browser_sign_in(state_, SignInProvider::Apple));
  ASSERT_TRUE(refused);
  EXPECT_EQ(*refused, "That way of signing in isn't available right now.");
}

TEST_F(BrowserTest, OpeningThePageAgainOpensTheSameText) {
  // With no flow running there is no page to open, and the call does nothing.
  reopen_browser_page(*state_);
  {
    std::lock_guard lock(opened_mutex_);
    EXPECT_TRUE(opened_.empty());
  }
  script_flow("Flow123", 10);
  ASSERT_FALSE(run(start_browser_sign_in(state_, SignInProvider::Apple)));
  reopen_browser_page(*state_);
  {
    std::lock_guard lock(opened_mutex_);
    // One opening by the start and one by the call above.
    ASSERT_EQ(opened_.size(), 2u);
    EXPECT_EQ(opened_[0], opened_[1]);
  }
  cancel_browser_sign_in(*state_);
}

}  // namespace
}  // namespace olvane_launcher::account::testing
