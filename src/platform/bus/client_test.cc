// The client together with a real broker. The wire format is checked from outside, by the system
// tests.

#include "platform/bus/client.h"

#include <fmt/format.h>
#include <gmock/gmock.h>

#include <set>
#include <stdexcept>
#include <thread>

#include "base/channel.h"
#include "base/clock_testing.h"
#include "base/file.h"
#include "base/task.h"
#include "base/text.h"
#include "net/tls_testing.h"
#include "platform/bus/broker.h"
#include "platform/bus/transport.h"
#include "platform/bus/wire.h"
#include "support/expect.h"

namespace velmor::bus {
namespace {

using testing::ElementsAre;

// Gives so many bytes, and then fails.
class FailingReader : public Reader {
 public:
  explicit FailingReader(size_t size) : data_(std::string(size, 'x')) {}

  Result<size_t> Read(std::span<char> buffer) override {
    // A count of zero tells that the data has run out, so the error takes the place of the end:
    // the reader of the body sees every byte and then a failure, not a body that ended well.
    if (const size_t count = TRY(data_.Read(buffer))) return count;
    return Error("disk on fire");
  }

 private:
  StringReader data_;
};

// Gives a first piece at once, and then waits to be told whether to give the rest or to fail: a
// requester that pauses in the middle of its body.
class PausingReader : public Reader {
 public:
  // Keeps a reference, so the channel must outlive the reader.
  explicit PausingReader(Channel<bool>& go_on) : go_on_(go_on) {}

  // The first call gives what fits the buffer from the run of 'a's and never waits. The second
  // blocks until the test sends a verdict: true goes on with the 'b's, false fails the read. Later
  // calls read on from the 'b's until they end.
  Result<size_t> Read(std::span<char> buffer) override {
    if (!paused_) {
      paused_ = true;
      return first_.Read(buffer);
    }
    if (!told_) {
      told_ = true;
      // Read() is given no context, so the wait makes its own. The limit turns a verdict that
      // never comes into an error instead of a test that hangs.
      if (!TRY(go_on_.Receive(Context().WithTimeout(60s)))) return Error("disk on fire");
    }
    return rest_.Read(buffer);
  }

 private:
  Channel<bool>& go_on_;
  StringReader first_{std::string(40'000, 'a')};
  StringReader rest_{std::string(40'000, 'b')};
  bool paused_ = false;
  bool told_ = false;
};

// The text is captured by copy, since the handler is called long after this function has returned.
// The request's body is left unread, which Answer() in the client makes up for by skipping it.
Handler Answering(const std::string& text) {
  return [text](const Context&, Message&, ReplyWriter& reply) { return reply.Write(text); };
}

// The body is read whole before anything is written, so when the read fails the reply has not
// begun and the client can still turn the failure into an error reply.
Status Echo(const Context&, Message& request, ReplyWriter& reply) {
  for (const auto& [name, value] : request.values.Members()) reply.AddValue(name, value);
  return reply.Write(TRY(ReadAll(request.body)));
}

// Gives each test a running broker on a socket in a folder of its own, clients whose reconnecting
// runs on a clock the test moves by hand, and one channel into which subscribers and listeners put
// what they saw. Tests hold their clients as locals, so these are stopped before the clock and the
// channel they use are destroyed.
class BusTest : public testing::Test {
 protected:
  BusTest() { StartBroker(); }

  // Called again within a test, this is a restart: emplace() destroys the broker that runs, and
  // with it its connections and registrations, before the new one listens at the same address.
  void StartBroker() {
    broker_.emplace();
    MUST(broker_->Listen(address_));
  }

  // The constructor of the client dials before it returns, so with a broker listening the client
  // can be used at once. Should the connection be lost, it is made again only when the test
  // advances clock_.
  std::unique_ptr<Client> Connect(Listener listener = nullptr,
                                  size_t max_body = kDefaultMaxMessageBody) {
    return std::make_unique<Client>(ClientOptions{.broker = address_,
                                                  .listener = std::move(listener),
                                                  .clock = &clock_,
                                                  .max_body = max_body});
  }

  // The body of the reply, or the error of the request or the reply.
  std::string Ask(Client& client, const Outgoing& request) {
    // The lambda lets TRY leave early from each of three steps, so that a request that could not
    // be sent, an error told by the reply and a body cut short all come out as text that a test
    // can compare with one string.
    const Result<std::string> body = [&]() -> Result<std::string> {
      Reply reply = TRY(client.Request(context_, request));
      TRY(reply.Outcome());
      return ReadAll(reply.Body());
    }();
    return body ? *body : ErrorText(body);
  }

  // The body has to be read inside the subscriber, because it refers to a reader that lives only
  // while the delivery is being handled. A failed read is recorded too, as the label followed by
  // the error's text.
  Subscriber Record(const std::string& label) {
    return [this, label](const Context&, Message& message) {
      const Result<std::string> body = ReadAll(message.body);
      events_.TrySend(label + (body ? *body : ErrorText(body)));
    };
  }
  Listener RecordNotices() {
    return [this](Severity, const std::string& text) {
      // Keeps what stands before the first colon, which is the part the client itself words:
      // "failed to reconnect: ..." becomes "failed to reconnect", whatever the cause beneath it. A
      // notice without a colon, such as "reconnecting", stays whole.
      events_.TrySend(std::string(Cut(text, ":").before));
    };
  }
  std::string NextEvent() { return MUST(events_.Receive(context_)); }

  // One deadline for the whole test, counted from the making of the fixture: each wait under it
  // shares the same 60 seconds.
  const Context context_ = Context().WithTimeout(60s);
  // Must be declared before address_, whose initializer asks it for a path.
  const TemporaryFolder folder_ = MUST(TemporaryFolder::Create());
  Address address_{.location = folder_.Path("bus.sock")};
  TestClock clock_;
  Channel<std::string> events_{1000};
  // Optional, so that a test can do without a broker or replace it. Declared last, it is destroyed
  // first, while the folder with its socket still exists.
  std::optional<Broker> broker_;
};

TEST_F(BusTest, CarriesValuesAndLargeBodiesBothWays) {
  const auto client = Connect();
  ASSERT_OK(client->Handle(context_, "/echo", Echo));

  const Object values{
      {"signed", 200}, {"unsigned", 200U}, {"single", 1.5F}, {"at", Time::FromUnix(5, 6)}};
  // Ten bytes 800'000 times are 8'000'000 bytes, just below the default bound of 8'388'608, so the
  // body passes in both directions.
  const std::string body = Repeat("0123456789", 800'000);
  Reply reply = MUST(client->Request(context_, {.topic = "echo", .values = values, .body = body}));
  EXPECT_OK(reply.Outcome());
  EXPECT_EQ(reply.Values(), Value(values));
  // Compared outside the matcher, so that a failure does not print megabytes.
  EXPECT_TRUE(MUST(ReadAll(reply.Body())) == body);

  // Echo writes an empty string here, and that must not count as a body.
  EXPECT_FALSE(MUST(client->Request(context_, {.topic = "echo"})).HasBody());
}

// A second broker started at the socket of one that runs fails, as it would at its port, and the
// first keeps its clients; one that nobody listens at any more is taken over.
TEST_F(BusTest, ASecondBrokerDoesNotTakeTheSocketOfOneThatRuns) {
  EXPECT_FALSE(Listen(address_));
  const auto client = Connect();
  ASSERT_OK(client->Handle(context_, "/echo", Echo));
  EXPECT_OK(MUST(client->Request(context_, {.topic = "echo"})).Outcome());

  address_.location = folder_.Path("left.sock");
  MUST(WriteFile(address_.location, "left over"));
  EXPECT_OK(Listen(address_));
}

TEST_F(BusTest, PublishesToEverySubscriptionEvenWhenThePublisherLeavesAtOnce) {
  const auto subscriber = Connect();
  ASSERT_OK(subscriber->Subscribe(context_, "/a/b", Record("literal ")));
  ASSERT_OK(subscriber->Subscribe(context_, "/a/{x}", Record("variable ")));
  ASSERT_OK(subscriber->Subscribe(context_, "/other", Record("other ")));

  // The publisher is a temporary, destroyed at the end of this statement. The publication gets
  // through because Close() drains the session before it cancels the tasks.
  ASSERT_OK(Connect()->Publish(context_, {.topic = "/a/b", .body = "hi"}));
  // The two deliveries run in tasks of their own and may finish in either order; the set sorts
  // them. A wrong delivery to "/other" would surface as the next event below.
  EXPECT_THAT((std::set{NextEvent(), NextEvent()}), ElementsAre("literal hi", "variable hi"));

  const std::string large(3'000'000, 'x');
  ASSERT_OK(Connect()->Publish(context_, {.topic = "/other", .body = large}));
  EXPECT_TRUE(NextEvent() == "other " + large);
}

TEST_F(BusTest, RoutesToTheOldestHandlerWhoseConditionsHold) {
  auto first = Connect();
  const auto second = Connect();
  Router router;
  router.Handle("/jobs/start", Answering("any"));
  // Both routes of the router fit a request with the method POST, and the one with the condition
  // is expected to win although it was added later. Without the method only the other one fits.
  router.Base("jobs").Base("").Handle("start", Answering("post"), {.values = {{"Method", "POST"}}});
  ASSERT_OK(first->Handle(context_, router));
  ASSERT_OK(second->Handle(context_, "/jobs/start", Answering("second")));

  EXPECT_EQ(Ask(*second, {.topic = "/jobs/start", .values = {{"Method", "POST"}}}), "post");
  EXPECT_EQ(Ask(*second, {.topic = "/jobs/start"}), "any");
  EXPECT_EQ(Ask(*second, {.topic = "/jobs"}), "error response: not found: \"/jobs\"");

  // The broker learns of the lost connection in its own time, and until then a request may still
  // be sent to the client that has gone, hence the polling.
  first.reset();
  EXPECT_TRUE(Eventually([&] { return Ask(*second, {.topic = "/jobs/start"}) == "second"; }));
}

TEST_F(BusTest, TellsHandlersTheVariablesOfTheTopic) {
  const auto client = Connect();
  ASSERT_OK(client->Handle(context_, "/{id:n([0-9])}/{rest:*}",
                           [](const Context&, Message& request, ReplyWriter& reply) {
                             return reply.Write(fmt::format(
                                 "{}|{}|{}|{}|{}", *request.Variable("rest"),
                                 *request.Submatch("id", 1), ErrorText(request.Submatch("id", 2)),
                                 ErrorText(request.Submatch("rest", 0)),
                                 ErrorText(request.Submatch("x", 0))));
                           }));
  // Here `id` matches "n7" with the group "7", and `rest` takes the remaining "a/b". The three
  // failures differ: an index past the groups of `id`, a variable whose pattern has no groups, and
  // a variable that does not exist.
  EXPECT_EQ(Ask(*client, {.topic = "/n7/a/b"}),
            R"(a/b|7|invalid index: "id", 2|no submatch|no submatch: "x")");
}

TEST_F(BusTest, AFailingHandlerFailsItsRequest) {
  const auto client = Connect();
  ASSERT_OK(client->Handle(context_, "/{how}",
                           [](const Context&, Message& request, ReplyWriter& reply) -> Status {
                             if (request.Variable("how") == "throwing") {
                               // CatchExceptions() in the client turns this into a failed status,
                               // so a throwing handler is answered like one that returns an error.
                               throw std::runtime_error("thrown");
                             }
                             if (request.Variable("how") == "late") {
                               // Once part of the reply is written, it can no longer be replaced
                               // by an error. The client then drops the stream without ending the
                               // message, and the requester, who has already seen a good outcome,
                               // finds the body cut short.
                               TRY(reply.Write(std::string(100'000, 'x')));
                             }
                             return Error("refused");
                           }));
  EXPECT_EQ(Ask(*client, {.topic = "/early"}), "error response: refused");
  EXPECT_THAT(Ask(*client, {.topic = "/throwing"}), testing::HasSubstr("thrown"));
  EXPECT_EQ(Ask(*client, {.topic = "/late"}), "unexpected EOF");
}

// A subscriber that reads a delivery whole holds no more of it than the client's bound, 8 MiB
// unless it names another; and the request past it is answered with the handler's failure.
TEST_F(BusTest, BoundsTheBodiesThatItDelivers) {
  const auto client = Connect();
  // Ten bytes more than the default, so the body of one byte past the default bound, which the
  // other client refuses, is delivered whole to this one.
  const auto generous = Connect(nullptr, kDefaultMaxMessageBody + 10);
  ASSERT_OK(client->Subscribe(context_, "/t", Record("")));
  ASSERT_OK(generous->Subscribe(context_, "/g", Record("")));
  ASSERT_OK(client->Handle(context_, "/echo", Echo));

  // The two bodies are 8'388'608 and 8'388'609 bytes long. After the first 8'388'608 the client's
  // reader still asks for one byte: getting none means the end, getting one means too large.
  const std::string at_bound(kDefaultMaxMessageBody, 'x');
  const std::string past_bound = at_bound + "y";
  ASSERT_OK(client->Publish(context_, {.topic = "/t", .body = at_bound}));
  EXPECT_EQ(NextEvent().size(), at_bound.size());
  ASSERT_OK(client->Publish(context_, {.topic = "/t", .body = past_bound}));
  EXPECT_EQ(NextEvent(), "too large");
  EXPECT_EQ(Ask(*client, {.topic = "/echo", .body = past_bound}), "error response: too large");
  ASSERT_OK(client->Publish(context_, {.topic = "/g", .body = past_bound}));
  EXPECT_EQ(NextEvent().size(), past_bound.size());
}

TEST_F(BusTest, ABodyWhoseSourceFailsDoesNotArriveAsWhole) {
  const auto client = Connect();
  ASSERT_OK(client->Subscribe(context_, "/t", Record("")));
  FailingReader body(100'000);
  EXPECT_EQ(ErrorText(client->Publish(context_, {.topic = "/t", .streamed_body = &body})),
            "disk on fire");
  // The head and the first bytes had left before the source failed, so the subscriber is called
  // all the same, and must learn from its read that the rest is missing.
  EXPECT_EQ(NextEvent(), "unexpected EOF");
}

// A handler that replies before the request's body has all arrived is answered once it has, and a
// requester that breaks off in the middle of its body leaves the handler's delivery no longer held.
TEST_F(BusTest, AReplyThatPrecedesTheRequestsBodyIsRelayedOnceTheBodyHasArrived) {
  // The notices go to events_ because the failure of the delivery that is broken off shows nowhere
  // else: the handler itself has succeeded by then.
  const auto handler = Connect(RecordNotices());
  ASSERT_OK(
      handler->Handle(context_, "/hasty", [this](const Context&, Message&, ReplyWriter& reply) {
        events_.TrySend("replied");
        return reply.Write("early");
      }));
  const auto requester = Connect();
  for (const bool whole : {true, false}) {
    // The task below refers to these three, so they are declared before the group that runs it and
    // destroyed after it.
    Channel<bool> go_on(1);
    PausingReader body(go_on);
    Channel<std::string> answer(1);
    TaskGroup asking;
    ASSERT_OK(asking.Spawn([&](const Context&) {
      answer.TrySend(Ask(*requester, {.topic = "/hasty", .streamed_body = &body}));
    }));
    ASSERT_EQ(NextEvent(), "replied");
    // The handler has replied, but the requester is still sending its body, so for this long no
    // answer may reach it.
    EXPECT_TRUE(answer.Receive(context_.WithTimeout(100ms)).Is(kErrDeadlineExceeded));
    go_on.TrySend(whole);
    EXPECT_EQ(MUST(answer.Receive(context_)), whole ? "early" : "disk on fire");
  }
  // The notice of the second round: skipping the rest of the request's body met the end of a
  // stream that had been broken off.
  EXPECT_EQ(NextEvent(), "unexpected EOF");
  EXPECT_EQ(Ask(*requester, {.topic = "/hasty"}), "early");
}

TEST_F(BusTest, AWaitingRequestHoldsUpNoOtherAndCanBeGivenUp) {
  const auto client = Connect();
  ASSERT_OK(client->Handle(context_, "/echo", Echo));
  ASSERT_OK(client->Handle(context_, "/never", [&](const Context& context, Message&, ReplyWriter&) {
    events_.TrySend("waiting");
    context.Wait();
    return Status();
  }));

  // Nothing cancels the request by name. The group is destroyed at the end of the test, before the
  // client, and that ends the context the request waits under; the expectation inside the task is
  // checked only then.
  TaskGroup caller;
  ASSERT_OK(caller.Spawn([&](const Context& context) {
    EXPECT_TRUE(client->Request(context, {.topic = "/never"}).Is(kErrCanceled));
  }));
  ASSERT_EQ(NextEvent(), "waiting");
  EXPECT_EQ(Ask(*client, {.topic = "/echo", .body = "hi"}), "hi");
}

// The replies of requests sent together are handed over as they come, each with its own position
// and outcome; one that has not come when the context ends is handed that end.
TEST_F(BusTest, RequestsSentTogetherAreAnsweredAsTheirRepliesCome) {
  const auto client = Connect();
  Channel<bool> go_on(1);
  ASSERT_OK(client->Handle(context_, "/echo", Echo));
  ASSERT_OK(
      client->Handle(context_, "/slow",
                     [&](const Context& context, Message& request, ReplyWriter& reply) -> Status {
                       TRY(go_on.Receive(context));
                       return Echo(context, request, reply);
                     }));
  ASSERT_OK(client->Handle(context_, "/never", [](const Context& context, Message&, ReplyWriter&) {
    context.Wait();
    return Status();
  }));

  // As Ask(), for a reply that RequestAll() hands over, which may itself be the failure to get
  // one.
  const auto answer = [](Result<Reply>& reply) -> std::string {
    const Result<std::string> body = [&]() -> Result<std::string> {
      if (!reply) return reply.error();
      TRY(reply->Outcome());
      return ReadAll(reply->Body());
    }();
    return body ? *body : ErrorText(body);
  };
  const std::vector<Outgoing> requests = {{.topic = "/slow", .body = "zero"},
                                          {.topic = "/echo", .body = "one"},
                                          {.topic = "/nobody", .body = "two"},
                                          {.topic = "/echo", .body = "three"}};
  using Taken = std::pair<size_t, std::string>;
  std::vector<Taken> taken;
  client->RequestAll(context_, requests, [&](size_t position, Result<Reply> reply) {
    taken.emplace_back(position, answer(reply));
    // The request at position 0 is held until the other three have been taken. Were the replies
    // awaited in the order of the requests, the first wait would never be released.
    if (taken.size() == 3) go_on.TrySend(true);
  });
  ASSERT_EQ(taken.size(), 4U);
  EXPECT_EQ(taken.back(), Taken(0, "zero"));
  // The replies at positions 1 to 3 may come in any order among themselves; only that of position
  // 0 is known to be last.
  std::ranges::sort(taken);
  EXPECT_THAT(taken,
              ElementsAre(Taken(0, "zero"), Taken(1, "one"),
                          Taken(2, "error response: not found: \"/nobody\""), Taken(3, "three")));

  const CancelableContext giving_up = context_.WithCancel();
  taken.clear();
  const std::vector<Outgoing> some_never = {{.topic = "/never"}, {.topic = "/echo", .body = "hi"}};
  // The reply at position 1 cancels the context, so the wait for position 0 breaks off, and
  // RequestAll() hands that one the context's error before it returns.
  client->RequestAll(giving_up, some_never, [&](size_t position, Result<Reply> reply) {
    taken.emplace_back(position, answer(reply));
    giving_up.Cancel();
  });
  EXPECT_THAT(taken, ElementsAre(Taken(1, "hi"), Taken(0, "context canceled")));
  EXPECT_EQ(Ask(*client, {.topic = "/echo", .body = "after"}), "after");
}

TEST_F(BusTest, OneConversationCarriesSeveralOperations) {
  const auto client = Connect();
  ASSERT_OK(client->Handle(context_, "/echo", Echo));
  ASSERT_OK(client->Subscribe(context_, "/t", Record("")));

  Conversation conversation = MUST(client->Converse(context_));
  ASSERT_OK(conversation.Publish({.topic = "/t", .body = "one"}));
  // The broker has no handler to pass this body to, yet must take it off the stream, or the next
  // request would not start where a message is expected.
  EXPECT_FALSE(MUST(conversation.Request({.topic = "/nobody", .body = "unread"})).Outcome());
  ASSERT_OK(MUST(conversation.Request({.topic = "/echo", .body = "skipped"})).SkipBody());
  EXPECT_EQ(MUST(ReadAll(MUST(conversation.Request({.topic = "/echo", .body = "two"})).Body())),
            "two");
  EXPECT_EQ(NextEvent(), "one");
}

TEST_F(BusTest, ARefusedRegistrationLeavesNothingBehind) {
  const auto client = Connect(RecordNotices());
  Router router;
  router.Handle("/good", Echo);
  router.Handle("/a//b", Echo);
  // The good route comes first and would be accepted alone. The refusal of the other one takes
  // back both, as the next line shows.
  EXPECT_EQ(ErrorText(client->Handle(context_, router)), "error response: double slash");
  EXPECT_EQ(Ask(*client, {.topic = "/good"}), "error response: not found: \"/good\"");
  ASSERT_OK(client->Handle(context_, "/kept", Answering("kept")));

  // The new broker knows no registrations, so the client declares all its entries again in one
  // message. Had the refused route stayed among them, that whole message would be refused and
  // "/kept" would never answer.
  StartBroker();
  // The client must be asleep before the clock moves, or the second would pass before its pause
  // had begun. One second is the first pause.
  ASSERT_TRUE(clock_.AwaitSleepers());
  clock_.Advance(1s);
  EXPECT_TRUE(Eventually([&] { return Ask(*client, {.topic = "/kept"}) == "kept"; }));
}

// A broker may deliver the first request for a handler before its reply to the registration has
// reached the client. This one does so on purpose, and confirms only once it has been answered. The
// handler ends the delivery's stream with its reply, without waiting for the broker to end it.
TEST_F(BusTest, ARequestThatOvertakesTheRegistrationsReplyIsServed) {
  address_.location = folder_.Path("hasty.sock");
  const net::Listener listener = MUST(Listen(address_));
  // Holds one answer, so that it can be left here while the test's thread is still blocked in
  // Handle().
  Channel<std::string> answers{1};

  // Answers the registration on `stream` after the request it makes on `session` is answered.
  const auto serve_registration = [&](const Context& context, mux::Session& session,
                                      mux::Stream& stream) -> Status {
    const MessageReader registration = TRY(MessageReader::Open(stream));
    const Value& item = registration.Headers()[key::kHandlers].Elements().at(0);
    const std::unique_ptr<mux::Stream> delivery = TRY(session.Open(context.WithTimeout(10s)));
    Value headers = CommandHeaders(Command::kRequest);
    // The client finds the handler by the id it gave in its declaration, so the request must carry
    // that same id. If the client recorded its entries only after the reply, it would fail here
    // with "no id".
    headers.Set(key::kId, TRY(IdOf(item)));
    TRY(WriteMessage(*delivery, std::move(headers), Object(), nullptr));
    MessageReader reply = TRY(AwaitReply(*delivery));
    const Status outcome = OutcomeOf(reply.Headers());
    std::string answer = outcome ? TRY(ReadAll(reply)) : ErrorText(outcome);
    const Result<MessageReader> next = MessageReader::Open(*delivery);
    // Anything but the end of the stream is added to the answer, so that the comparison at the end
    // of the test shows what came instead.
    if (!next.Is(kErrEndOfStream))
      answer += fmt::format(", then {}", next ? "more" : ErrorText(next));
    answers.TrySend(answer);
    TRY(WriteMessage(stream, ReplyHeaders({}), Object(), nullptr));
    // The end of a message stays in the stream's buffer, and this stream is not closed here, so
    // without the flush the client could go on waiting for its confirmation.
    return stream.Flush();
  };

  TaskGroup broker(context_);
  ASSERT_OK(broker.Spawn([&](const Context& context) -> Status {
    std::unique_ptr<net::Stream> connection = TRY(listener.Accept(context));
    TRY(Greet(*connection, address_));
    const auto session = std::make_shared<mux::Session>(std::move(connection), mux::Role::kServer);
    TaskGroup streams(context);
    return session->Run(context, [&](std::unique_ptr<mux::Stream> accepted) {
      std::shared_ptr<mux::Stream> stream = std::move(accepted);
      // The callback must return quickly: it runs on the thread that reads the connection, and the
      // registration waits for a reply that arrives through that same thread.
      streams
          .Spawn([&, stream](const Context& serving) {
            return serve_registration(serving, *session, *stream);
          })
          .Ignore();
    });
  }));

  const auto client = Connect();
  ASSERT_OK(client->Handle(context_, "/early", Answering("served")));
  EXPECT_EQ(MUST(answers.Receive(context_)), "served");
}

TEST_F(BusTest, WaitsForItsBrokerOnASchedule) {
  // Without a broker the first dial fails inside the constructor, and the client goes straight on
  // to reconnecting.
  broker_.reset();
  const auto client = Connect(RecordNotices());
  ASSERT_EQ(NextEvent(), "reconnecting");
  EXPECT_EQ(Ask(*client, {.topic = "/t"}), "session is unavailable");
  // Registering succeeds without a connection: the entry is kept for the next one, and the failure
  // to open a stream is told only as a notice.
  ASSERT_OK(client->Handle(context_, "/t", Answering("here")));
  EXPECT_EQ(NextEvent(), "failed to open stream");

  // The 18 pauses of the client's table, and then the last one again. Each attempt fails, as
  // nobody listens yet.
  for (const int seconds : {1, 1, 1, 1, 1, 2, 2, 2, 2, 2, 3, 3, 3, 5, 10, 15, 30, 60, 60}) {
    ASSERT_TRUE(clock_.AwaitSleepers());
    clock_.Advance(std::chrono::seconds(seconds));
  }
  // The broker starts only once the client sleeps again, so that no attempt still under way can
  // reach it early.
  ASSERT_TRUE(clock_.AwaitSleepers());
  StartBroker();
  // Of the repeated pause of 60 seconds 59 have passed, which must not be enough; the one second
  // more below wakes the client.
  clock_.Advance(59s);
  EXPECT_EQ(Ask(*client, {.topic = "/t"}), "session is unavailable");
  clock_.Advance(1s);

  // One warning stands for all the failed attempts: the client warns at the first and then keeps
  // quiet until it has connected.
  EXPECT_EQ(NextEvent(), "failed to reconnect");
  EXPECT_EQ(NextEvent(), "reconnected");
  // "reconnected" is told before the handlers are registered anew, so the first requests may still
  // find none.
  EXPECT_TRUE(Eventually([&] { return Ask(*client, {.topic = "/t"}) == "here"; }));

  client->Close();
  EXPECT_EQ(Ask(*client, {.topic = "/t"}), "session is unavailable");
}

TEST_F(BusTest, SpeaksTlsAndKeepsServingItsClientsAfterClose) {
  const net::KeyPair identity = net::MakeTestCertificate();
  // Port 0 lets the system choose a free port, which Listen() gives back for the clients to dial.
  const uint16_t port = MUST(broker_->Listen(
      {"tls", "127.0.0.1:0", MUST(net::TlsContext::ForServer({.identity = identity}))}));
  address_ = {"ssl", fmt::format("127.0.0.1:{}", port)};
  // This address has no TLS context yet, so nothing makes the client accept the test's own
  // certificate, and the connection fails. Below, the certificate is named as a root.
  EXPECT_EQ(Ask(*Connect(), {.topic = "/echo"}), "session is unavailable");

  address_.tls = MUST(net::TlsContext::ForClient({.roots = identity.certificate}));
  const auto client = Connect();
  ASSERT_OK(client->Handle(context_, "/echo", Echo));
  broker_->Close();
  EXPECT_EQ(Ask(*Connect(), {.topic = "/echo"}), "session is unavailable");

  const std::string body = Repeat("0123456789", 800'000);
  EXPECT_TRUE(Ask(*client, {.topic = "/echo", .body = body}) == body);
}

// The broker disconnects a client that takes what it is sent too slowly; one whose subscribers are
// busy for a while must still take it, and have all of it delivered once they are free.
TEST_F(BusTest, SubscribersThatAreBusyForAWhileHoldUpNoReadingOfTheConnection) {
  // Far more than the 64 deliveries that the client runs at once: 64 subscribers block, and the
  // other 1936 streams wait in its queue with their bytes unread.
  constexpr int kPublications = 2000;
  std::atomic<int> delivered = 0;
  std::atomic<bool> busy = true;
  const auto subscriber = Connect(RecordNotices());
  ASSERT_OK(subscriber->Subscribe(context_, "/readings", [&](const Context&, Message& message) {
    ReadAll(message.body).Ignore();
    while (busy) std::this_thread::sleep_for(10ms);
    ++delivered;
  }));
  const auto publisher = Connect();
  for (int count = 0; count < kPublications; ++count) {
    ASSERT_OK(publisher->Publish(context_, {.topic = "/readings", .body = std::string(200, 'r')}));
  }
  std::this_thread::sleep_for(6500ms);  // Past the broker's bound on a client that reads slowly.
  busy = false;

  const Deadline due = DeadlineAfter(20s);
  while (delivered < kPublications && std::chrono::steady_clock::now() < due) {
    std::this_thread::sleep_for(20ms);
  }
  EXPECT_EQ(delivered, kPublications);
  // The listener records each notice, so a lost connection would have left at least "reconnecting"
  // here, even if the count came out right.
  EXPECT_EQ(events_.TryReceive(), std::nullopt) << "the subscriber's connection was lost";
}

}  // namespace
}  // namespace velmor::bus
