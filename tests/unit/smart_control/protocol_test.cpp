/*
 * Drives a ControlChannel with no socket behind it: a writer that stores frames takes the place of
 * the connection. Messages go in as raw text through handle_server_message, or already parsed
 * through the turn and approval parts. Results are read from the captured frames, the outcomes,
 * the pending approvals, the event list and the client snapshot. Sending needs the connected flag
 * and an installed writer, which the fixture sets up. An outcome is registered under its request
 * id before the messages that settle it, and waiting for it removes it.
 */
#include "smart_control/protocol.h"

#include "smart_control/channel_parts.h"

#include <gtest/gtest.h>

#include <mutex>

#include "foundation/base64.h"
#include "smart_control/control_state.h"
#include "unit/support/golden_text.h"

namespace lumenhold::smart_control {
namespace {

// Captures what would go out on the channel.
class CapturingWriter final : public ChannelWriter {
 public:
  // Parses the text back into JSON, so tests compare fields and not spelling; text that is not
  // JSON would throw here. When `fail` is set, the frame is refused and not stored.
  Status send_text(std::string text, bool) override {
    std::lock_guard lock(mutex);
    if (fail) return Err("boom");
    frames.push_back(Json::parse(text));
    return Ok();
  }
  // Hands over the stored frames and leaves the list empty, so the next call sees only what was
  // sent in between.
  std::vector<Json> taken() {
    std::lock_guard lock(mutex);
    return std::exchange(frames, {});
  }
  std::mutex mutex;
  std::vector<Json> frames;
  bool fail = false;
};

// Gives each test a channel that counts as connected. The writer is shared with the fixture, so
// its frames can still be read after the channel has let go of it.
class ProtocolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // fetch_add returns the old value, so adding 1 gives the generation now current. The writer is
    // installed under that number, and remove_writer is later given the same one.
    generation = channel.generation().fetch_add(1) + 1;
    channel.connected().store(true);
    channel.install_writer(writer, generation);
  }
  ControlChannel channel;
  std::shared_ptr<CapturingWriter> writer = std::make_shared<CapturingWriter>();
  std::uint64_t generation = 0;
};

// Throws on malformed JSON, so a mistyped literal fails its test at once.
Json rpc(std::string_view text) { return Json::parse(text); }

// The records as the debug view and the status show them, held to the text
// captured before their writers became tables.
TEST(RecordTextTest, RecordsAreWrittenAsCaptured) {
  // Mixes quotes, backslashes, control characters and multi-byte text to exercise the escaping.
  // The last part is built with an explicit length of 2, because a plain C string would end at its
  // NUL and lose the "z".
  const std::string odd =
      std::string("q\"b\\s/ \x01\x1f\x7f é 名 😀 \b\f\n\r\t") + std::string("\0z", 2);
  // UINT64_MAX shows that the largest sequence number is written in full, not rounded or turned
  // negative.
  SmartControlClientState client{odd, "stream", UINT64_MAX, true, "", odd, 0, "t1"};
  SmartControlEvent event{"1765000000000", "inbound", odd, "thread/start", odd};
  SmartControlApproval approval{"r1", "item/approve", odd, "", {"yes", odd, ""}, "1765",
                                odd,  Json(7)};
  SmartControlApproval bare;
  std::string out;
  for (const auto& j : {to_json(client), to_json(SmartControlClientState{}), to_json(event),
                        to_json(SmartControlEvent{}), to_json(approval), to_json(bare)})
    out += j.dump() + "\n";
  out += json_array_from_approvals({approval, bare}).dump() + "\n";
  out += json_array_from_approvals({}).dump() + "\n";
  // The golden text covers key order and escaping as well as values, so reordering a record's
  // fields shows up here too.
  testing::expect_golden_text(out, testing::golden_fixture("smart_control/records.jsonl"));
}

TEST(ControlUrlTest, WorkingFormAndListenAddress) {
  const std::vector<std::pair<std::string, std::string>> forms = {
      {"", "http://127.0.0.1:3847"},
      {"/", "http://127.0.0.1:3847"},
      {"  http://localhost:4000/ ", "http://localhost:4000"},
      {"127.0.0.1:5000//", "http://127.0.0.1:5000"},
      {"https://127.0.0.1/", "https://127.0.0.1"},
  };
  for (const auto& [in, out] : forms) EXPECT_EQ(normalize_local_control_url(in), out) << in;
  const std::vector<std::pair<std::string, std::string>> addresses = {
      {"", "127.0.0.1:3847"},
      {"http://localhost:4000/", "127.0.0.1:4000"},
      {"https://127.0.0.1", "127.0.0.1:443"},
      {" 127.0.0.1:5000// ", "127.0.0.1:5000"},
  };
  for (const auto& [in, out] : addresses) EXPECT_EQ(local_control_bind_address(in), out) << in;
}

// Numbers are given out by wrap, not by sending: message "a" takes 1 without being sent. The ping
// and the ack in between take none, so "b" gets 2. A reset starts again at 1.
TEST_F(ProtocolTest, SequenceNumbersSkipPingsAndAcks) {
  EXPECT_EQ(channel.client().wrap(rpc(R"({"method":"a"})"))["seq_id"], 1);
  ASSERT_TRUE(channel.send(channel.client().ping()));
  ASSERT_TRUE(channel.send(build_ack_message("c", "s", 5, std::nullopt)));
  const Json second = channel.client().wrap(rpc(R"({"method":"b"})"));
  EXPECT_EQ(second["seq_id"], 2);
  EXPECT_EQ(second["type"], "client_message");
  EXPECT_FALSE(second.contains("cursor"));
  channel.reset();
  EXPECT_EQ(channel.client().wrap(rpc("{}"))["seq_id"], 1);
}

// Blankness is judged on the trimmed cursor, but the original is what gets sent: two spaces count
// as no cursor, while " c1 " goes out with its spaces.
TEST_F(ProtocolTest, CursorIsSentUntrimmedUnlessBlank) {
  channel.turns().handle(rpc(R"({"id":1,"method":"initialize","result":{"cursor":"  "}})"));
  EXPECT_FALSE(channel.client().wrap(rpc("{}")).contains("cursor"));
  EXPECT_FALSE(channel.client().ping().contains("cursor"));
  channel.turns().handle(rpc(R"({"id":1,"method":"initialize","result":{"cursor":" c1 "}})"));
  EXPECT_EQ(channel.client().wrap(rpc("{}"))["cursor"], " c1 ");
  EXPECT_EQ(channel.client().ping()["cursor"], " c1 ");
  EXPECT_TRUE(channel.client().snapshot().initialized);
  // A null cursor leaves it; subscribeCursor counts only when cursor is absent.
  channel.turns().handle(
      rpc(R"({"id":1,"method":"initialize","result":{"cursor":null,"subscribeCursor":"x"}})"));
  EXPECT_EQ(channel.client().snapshot().cursor, " c1 ");
  channel.turns().handle(rpc(R"({"id":1,"method":"initialize","result":{"subscribeCursor":"x"}})"));
  EXPECT_EQ(channel.client().snapshot().cursor, "x");
}

// The message has no id of its own, and its event is listed under "1", the sequence number of the
// first wrapped message. A ping has neither a number nor a method, so both stay empty, yet it is
// still recorded.
TEST_F(ProtocolTest, SendsRecordOutboundEventsAndFailWithoutChannel) {
  ASSERT_TRUE(channel.send(channel.client().wrap(rpc(R"({"method":"turn/start"})"))));
  auto last = channel.events().last();
  ASSERT_TRUE(last);
  EXPECT_EQ(last->event_type, "outbound");
  EXPECT_EQ(last->message_id, "1");
  EXPECT_EQ(last->method, "turn/start");
  ASSERT_TRUE(channel.send(channel.client().ping()));
  EXPECT_EQ(channel.events().last()->message_id, "");
  EXPECT_EQ(channel.events().last()->method, "");

  channel.remove_writer(generation);
  // Taken after the writer is removed and compared after the failed send: a send that does not go
  // out leaves no event.
  const std::size_t before = channel.events().list().size();
  auto sent = channel.send(channel.client().ping());
  ASSERT_FALSE(sent);
  EXPECT_EQ(sent.error(), "高级控制通道未连接");
  EXPECT_EQ(channel.events().list().size(), before);
}

TEST_F(ProtocolTest, FailedWriteTakesTheChannelDown) {
  writer->fail = true;
  auto sent = channel.send(channel.client().ping());
  ASSERT_FALSE(sent);
  EXPECT_EQ(sent.error(), "发送 WebSocket 文本帧失败: boom");
  EXPECT_FALSE(channel.connected().load());
  // The writer would still answer "boom", so the different error shows that the second send was
  // turned away before reaching it.
  EXPECT_EQ(channel.send(channel.client().ping()).error(), "高级控制通道未连接");
}

// A preview holds 800 characters: exactly 800 stay as they are, and one more is replaced by an
// ellipsis. The event list holds 80, so the 81st message pushes out m1 and m2 becomes the oldest.
TEST_F(ProtocolTest, PreviewsAndTheEventLogAreBounded) {
  const std::string exact(800, 'a');
  EXPECT_EQ(preview_of(exact), exact);
  EXPECT_EQ(preview_of(exact + "b"), exact + "…");
  for (int i = 1; i <= 81; ++i)
    channel.handle_server_message("{\"id\":\"m" + std::to_string(i) + "\"}");
  const auto events = channel.events().list();
  ASSERT_EQ(events.size(), 80u);
  EXPECT_EQ(events.front().message_id, "m2");
  EXPECT_EQ(channel.events().last()->message_id, "m81");
  const auto debug = channel.debug_view();
  EXPECT_EQ(debug["events"].size(), 80u);
  EXPECT_EQ(debug["connected"], true);
}

// A second store under the same id replaces the first. A wait that times out also removes its
// entry, so an id has to be registered again before it is waited for once more.
TEST_F(ProtocolTest, OutcomesWaitAndAreTakenOnce) {
  channel.outcomes().store(7, "first", "");
  channel.outcomes().store(7, "second", "");
  auto reply = channel.outcomes().wait(7, std::chrono::milliseconds(0));
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->text, "second");
  EXPECT_EQ(channel.outcomes().pending_count(), 0u);
  channel.outcomes().register_pending(8);
  EXPECT_FALSE(channel.outcomes().wait(8, std::chrono::milliseconds(1)));
  EXPECT_EQ(channel.outcomes().pending_count(), 0u);
}

// A field that gives no valid number is passed over for the next one: -1 falls through to
// requestId, and "12a" to responseTo. Text may have blanks around it or a leading plus, but needs
// at least one digit. 18446744073709551616 is 2^64, one more than a uint64 can hold.
TEST(RpcIdTest, Table) {
  const std::vector<std::pair<std::string, std::optional<std::uint64_t>>> cases = {
      {R"({"requestId":" 42 "})", 42},
      {R"({"id":-1,"requestId":"9"})", 9},
      {R"({"id":"+17"})", 17},
      {R"({"id":"12a","responseTo":3})", 3},
      {R"({"id":"+"})", std::nullopt},
      {R"({"id":1.5})", std::nullopt},
      {R"({"id":"18446744073709551616"})", std::nullopt},
  };
  for (const auto& [text, id] : cases) EXPECT_EQ(rpc_id_of(Json::parse(text)), id) << text;
}

// A blank text counts as missing, so the search goes on to `message`. A result inside a nested
// message comes before the outer text, but an empty nested message lets the outer text through. An
// error object without a message is shown as its JSON.
TEST(ReplyTextTest, PathsAndErrors) {
  EXPECT_EQ(reply_text_of(rpc(R"({"result":{"text":" ","message":" m "}})")), "m");
  EXPECT_EQ(reply_text_of(rpc(R"({"message":{"result":{"text":"in"}},"text":"out"})")), "in");
  EXPECT_EQ(reply_text_of(rpc(R"({"message":{},"text":"out"})")), "out");
  EXPECT_EQ(reply_text_of(rpc(R"({"message":" s "})")), "s");
  EXPECT_EQ(error_text_of(rpc(R"({"error":{"code":1}})")), R"({"code":1})");
  EXPECT_EQ(error_text_of(rpc(R"({"error":"   "})")), "");
  // A delta keeps its blanks, since pieces are joined later and a lost space would run two words
  // together.
  EXPECT_EQ(delta_text_of(rpc(R"({"delta":{"text":" "}})")), " ");
}

// Messages handled in order for request 5, and the outcome they must leave. An empty `outcome`
// means that the request is still unanswered, which differs from an answer with empty text.
struct TurnCase {
  const char* name;
  std::vector<const char*> messages;
  std::optional<std::pair<std::string, std::string>> outcome;  // text, error
};

// Deltas are joined first and trimmed at the end: " Hel" and "lo " give "Hello". An error drops
// the text gathered so far. A result that only names a turn does not finish the request but ties
// the turn id to it: messages for t1, which carry no request id, then count for request 5, and
// those for "other" are ignored.
TEST_F(ProtocolTest, TurnRules) {
  const std::vector<TurnCase> cases = {
      {"deltas then completed",
       {R"({"id":5,"delta":{"text":" Hel"}})", R"({"id":5,"delta":{"text":"lo "}})",
        R"({"id":5,"method":"turn/completed"})"},
       std::pair<std::string, std::string>{"Hello", ""}},
      {"result text wins over deltas",
       {R"({"id":5,"delta":{"text":"piece"}})", R"({"id":5,"result":{"text":" whole "}})"},
       std::pair<std::string, std::string>{"whole", ""}},
      {"error then result",
       {R"({"id":5,"delta":{"text":"so far"}})", R"({"id":5,"error":{"message":"bad"}})"},
       std::pair<std::string, std::string>{"", "bad"}},
      {"empty result answers",
       {R"({"id":5,"result":{}})"},
       std::pair<std::string, std::string>{"", ""}},
      {"status compared whole", {R"({"id":5,"status":"not completed"})"}, std::nullopt},
      {"status any case",
       {R"({"id":5,"status":"COMPLETED"})"},
       std::pair<std::string, std::string>{"", ""}},
      {"null result does not finish", {R"({"id":5,"result":null})"}, std::nullopt},
      {"no id is ignored", {R"({"method":"turn/completed","text":"x"})"}, std::nullopt},
      {"accepted turn streams by its id",
       {R"({"id":5,"result":{"turn":{"id":"t1","status":"inProgress"}}})",
        R"({"method":"item/delta","params":{"turnId":"t1","delta":{"text":"Hi "}}})",
        R"({"method":"item/delta","params":{"turnId":"other","delta":{"text":"no"}}})",
        R"({"method":"item/delta","params":{"turnId":"t1","delta":{"text":"there"}}})",
        R"({"method":"turn/completed","params":{"turn":{"id":"t1"}}})"},
       std::pair<std::string, std::string>{"Hi there", ""}},
      {"accepted turn by turnId, not yet finished",
       {R"({"id":5,"result":{"turnId":"t2"}})",
        R"({"method":"item/delta","params":{"turnId":"t2","delta":{"text":"x"}}})"},
       std::nullopt},
  };
  for (const auto& c : cases) {
    // All cases use id 5, so the channel is reset to keep one case's text and turn ids out of the
    // next.
    channel.reset();
    channel.outcomes().register_pending(5);
    for (const char* m : c.messages) channel.turns().handle(rpc(m));
    // A zero wait is enough, because the messages were handled on this thread and the outcome is
    // either there by now or not coming.
    auto reply = channel.outcomes().wait(5, std::chrono::milliseconds(0));
    if (!c.outcome) {
      EXPECT_FALSE(reply) << c.name;
      continue;
    }
    ASSERT_TRUE(reply) << c.name;
    EXPECT_EQ(reply->text, c.outcome->first) << c.name;
    EXPECT_EQ(reply->error, c.outcome->second) << c.name;
  }
}

// The blanks around the client id are deliberate: they let tests tell the id as received from the
// trimmed one.
Json envelope(std::string_view type, std::uint64_t seq) {
  return Json{{"type", type}, {"client_id", " srv-c "}, {"stream_id", "srv-s"}, {"seq_id", seq}};
}

// The ack must repeat the ids exactly as received, so " srv-c " keeps its blanks there, while the
// client state stores "srv-c". The inner message is handled like a plain one and settles request
// 3.
TEST_F(ProtocolTest, EnvelopesAdoptIdsAndAreAcknowledgedUntrimmed) {
  Json m = envelope("server_message", 4);
  m["message"] = rpc(R"({"id":3,"result":{"text":"ok"}})");
  channel.outcomes().register_pending(3);
  channel.handle_server_message(m.dump());
  auto frames = writer->taken();
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0],
            rpc(R"({"type":"ack","client_id":" srv-c ","stream_id":"srv-s","seq_id":4})"));
  EXPECT_EQ(channel.client().snapshot().client_id, "srv-c");
  EXPECT_EQ(channel.outcomes().wait(3, std::chrono::milliseconds(0))->text, "ok");

  // An incoming ack is not acknowledged in turn, or the two sides could go on answering each
  // other.
  channel.handle_server_message(envelope("ack", 9).dump());
  EXPECT_TRUE(writer->taken().empty());
  // Without client_id it is a plain message: no ack.
  channel.handle_server_message(R"({"type":"server_message","message":{}})");
  EXPECT_TRUE(writer->taken().empty());
  // Text that does not parse is still listed as an event, with its preview and an empty type.
  channel.handle_server_message("not json");
  EXPECT_EQ(channel.events().last()->raw_preview, "not json");
  EXPECT_EQ(channel.events().last()->event_type, "");
}

// The status "unknown client" makes the client count as not initialized; "Unknown" with a capital,
// or no status at all, leaves it as it was. The stored status follows each pong, so one without a
// status clears the previous text.
TEST_F(ProtocolTest, PongStatus) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"unknown client", false}, {"Unknown", true}, {"", true}};
  for (const auto& [status, stays] : cases) {
    // Initializes again for each case, since the first one takes the flag away.
    channel.turns().handle(rpc(R"({"id":1,"method":"initialize","result":{}})"));
    ASSERT_TRUE(channel.client().snapshot().initialized);
    Json pong = envelope("pong", 1);
    if (!status.empty()) pong["status"] = status;
    channel.handle_server_message(pong.dump());
    EXPECT_EQ(channel.client().snapshot().initialized, stays) << status;
    EXPECT_EQ(channel.client().snapshot().last_pong_status, status);
  }
}

// One segment of a larger message. Segments of one message share `seq` and are numbered from 0,
// and `size` is the length of the whole message before base64, not of this piece.
Json chunk(std::uint64_t seq, std::uint64_t segment, std::uint64_t count, std::uint64_t size,
           std::string_view bytes) {
  Json c = envelope("server_message_chunk", seq);
  c["segment_id"] = segment;
  c["segment_count"] = count;
  c["message_size_bytes"] = size;
  c["message_chunk_base64"] = foundation::base64_encode(bytes);
  return c;
}

// The 36 bytes are split into 10, 10 and 16. Nothing is delivered until the last segment arrives,
// yet each segment is acknowledged on its own with its segment id.
TEST_F(ProtocolTest, ChunksReassembleInOrderOnly) {
  const std::string whole = R"({"id":11,"result":{"text":"joined"}})";
  const std::string a = whole.substr(0, 10), b = whole.substr(10, 10), c = whole.substr(20);
  channel.outcomes().register_pending(11);
  channel.handle_server_message(chunk(2, 0, 3, whole.size(), a).dump());
  channel.handle_server_message(chunk(2, 1, 3, whole.size(), b).dump());
  // This wait times out and so removes the registration, which is why 11 is registered again on
  // the next line.
  EXPECT_FALSE(channel.outcomes().wait(11, std::chrono::milliseconds(0)));
  channel.outcomes().register_pending(11);
  channel.handle_server_message(chunk(2, 2, 3, whole.size(), c).dump());
  EXPECT_EQ(channel.outcomes().wait(11, std::chrono::milliseconds(0))->text, "joined");
  const auto acks = writer->taken();
  ASSERT_EQ(acks.size(), 3u);
  EXPECT_EQ(acks[2]["segment_id"], 2);

  // 1 before 0: the message is lost.
  channel.outcomes().register_pending(11);
  // Segment 1 has nothing to attach to when it comes first. Segment 2 then does not follow on from
  // 0, so no partial message is left and the count ends at 0.
  for (auto [seg, piece] : {std::pair{1, b}, {0, a}, {2, c}})
    channel.handle_server_message(chunk(3, seg, 3, whole.size(), piece).dump());
  EXPECT_FALSE(channel.outcomes().wait(11, std::chrono::milliseconds(0)));
  EXPECT_EQ(channel.chunk_assembly_count_for_tests(), 0u);
}

// A first chunk is held only with at most 1024 segments, a size from 1 to 104857600 bytes, a
// sequence number above 0 and strict base64. Rejected chunks are still acknowledged, so each case
// expects exactly one ack.
TEST_F(ProtocolTest, ChunkLimits) {
  struct Case {
    const char* name;
    Json chunk;
    bool held;
  };
  Json missing_padding = chunk(5, 0, 2, 10, "ab");
  // The base64 of "ab" is "YWI="; here the closing "=" is left out.
  missing_padding["message_chunk_base64"] = "YWI";
  Json no_seq = chunk(5, 0, 2, 10, "ab");
  no_seq.erase("seq_id");
  const std::vector<Case> cases = {
      {"1024 segments", chunk(5, 0, 1024, 10, "ab"), true},
      {"1025 segments", chunk(5, 0, 1025, 10, "ab"), false},
      {"size 0", chunk(5, 0, 2, 0, "ab"), false},
      {"size 1", chunk(5, 0, 2, 1, "a"), true},
      {"size 100 MiB", chunk(5, 0, 2, 104857600, "ab"), true},
      {"size one more", chunk(5, 0, 2, 104857601, "ab"), false},
      {"seq 0", chunk(0, 0, 2, 10, "ab"), false},
      {"no seq", no_seq, false},
      {"missing padding", missing_padding, false},
  };
  for (const auto& c : cases) {
    channel.reset();
    channel.handle_server_message(c.chunk.dump());
    EXPECT_EQ(channel.chunk_assembly_count_for_tests(), c.held ? 1u : 0u) << c.name;
    const auto acks = writer->taken();
    ASSERT_EQ(acks.size(), 1u) << c.name;
    // A chunk without a sequence number is acknowledged with 0, which the default in value()
    // stands for.
    EXPECT_EQ(acks[0]["seq_id"], c.chunk.value("seq_id", 0)) << c.name;
  }
  // A bad chunk leaves a held entry alone; an overlong one discards it.
  channel.reset();
  // Holds 2 of the 4 bytes announced. The bad chunk that follows belongs to sequence 5, so entry 6
  // stays. Then "abc" would bring entry 6 to 5 bytes, over its announced size, and the entry is
  // dropped.
  channel.handle_server_message(chunk(6, 0, 3, 4, "ab").dump());
  channel.handle_server_message(missing_padding.dump());
  EXPECT_EQ(channel.chunk_assembly_count_for_tests(), 1u);
  channel.handle_server_message(chunk(6, 1, 3, 4, "abc").dump());
  EXPECT_EQ(channel.chunk_assembly_count_for_tests(), 0u);
}

// Each chunk opens an assembly that still lacks its second segment. With 40 opened and 32 kept,
// sequences 1 to 8 have been pushed out.
TEST_F(ProtocolTest, ChunkAssembliesAreCappedOldestFirst) {
  for (std::uint64_t seq = 1; seq <= 40; ++seq)
    channel.handle_server_message(chunk(seq, 0, 2, 10, "ab").dump());
  EXPECT_EQ(channel.chunk_assembly_count_for_tests(), 32u);
  // The newest survive: seq 40 completes, seq 1 is gone.
  channel.outcomes().register_pending(1);
  // "ab" and these 8 bytes make the announced 10, so assembly 40 is finished and leaves the store,
  // 32 down to 31.
  channel.handle_server_message(chunk(40, 1, 2, 10, "cdefghij").dump());
  EXPECT_EQ(channel.chunk_assembly_count_for_tests(), 31u);
  // The first segment of sequence 1 is gone, and a second segment cannot open an assembly, so the
  // count does not move.
  channel.handle_server_message(chunk(1, 1, 2, 10, "cdefghij").dump());
  EXPECT_EQ(channel.chunk_assembly_count_for_tests(), 31u);
}

// Four messages are recorded but three are listed: "exec/Approval" with a capital A is not taken
// as an approval. The message without a method is accepted for its `decisions` key, is listed
// under its sequence number, and gets approve and deny because its own list is empty.
TEST_F(ProtocolTest, ApprovalOptionsTitlesAndBodies) {
  channel.approvals().record(rpc(R"({"id":1,"method":"item/approval/request","params":{
      "options":["Yes",{"label":" Always "},5,{"other":"x"},""],"choices":["Later"]}})"));
  channel.approvals().record(rpc(R"({"method":"exec/Approval","params":{}})"));
  channel.approvals().record(rpc(R"({"decisions":[],"seq_id":9})"));
  channel.approvals().record(
      rpc(R"({"id":2,"method":"confirm","params":{"approval":{"cmd":"ls"}}})"));
  const auto list = channel.approvals().pending();
  ASSERT_EQ(list.size(), 3u);
  // Options come from `options` first and then `choices`, with labels trimmed. The number, the
  // object without a label and the empty string leave just one empty option between them.
  EXPECT_EQ(list[0].options, (std::vector<std::string>{"Yes", "Always", "", "Later"}));
  EXPECT_EQ(list[0].title, "需要审批");
  EXPECT_EQ(list[1].method, "");
  EXPECT_EQ(list[1].request_id, "9");
  EXPECT_EQ(list[1].options, (std::vector<std::string>{"approve", "deny"}));
  EXPECT_EQ(list[2].body, R"({"cmd":"ls"})");

  std::string long_text(400, 'x');
  channel.approvals().record(Json{{"method", "approval"}, {"params", {{"n", long_text}}}});
  // The body is cut after 360 characters and an ellipsis is added. size() counts bytes, and the
  // ellipsis takes several in UTF-8, hence its own size() here.
  EXPECT_EQ(channel.approvals().pending().back().body.size(), 360u + std::string("…").size());
}

// The 21st approval pushes out the oldest, so the list starts at 2. The debug view shows the same
// 20.
TEST_F(ProtocolTest, ApprovalsKeepTheNewestTwenty) {
  for (int i = 1; i <= 21; ++i) channel.approvals().record(Json{{"id", i}, {"method", "approval"}});
  const auto list = channel.approvals().pending();
  ASSERT_EQ(list.size(), 20u);
  EXPECT_EQ(list.front().request_id, "2");
  EXPECT_EQ(channel.debug_view()["approvals"].size(), 20u);
}

// The list shows ids as text, but the answer must carry the id with its original type and
// spelling: 42 stays a number and "007" stays a string instead of becoming 7.
TEST_F(ProtocolTest, AnswersEchoTheReceivedId) {
  const std::vector<std::pair<const char*, Json>> ids = {
      {R"({"id":42,"method":"approval"})", 42},
      {R"({"id":"abc","method":"approval"})", "abc"},
      {R"({"id":"007","method":"approval"})", "007"},
  };
  for (const auto& [request, id] : ids) {
    channel.approvals().record(rpc(request));
    channel.approvals().record(rpc(request));  // same id twice
    const std::string request_id = channel.approvals().pending().back().request_id;
    // Blanks around the id and the decision are trimmed. "Approve" counts as approval despite its
    // capital, yet is sent on as written. One answer clears both entries recorded under the id.
    ASSERT_TRUE(channel.submit_approval(" " + request_id + " ", " Approve "));
    const auto frames = writer->taken();
    ASSERT_EQ(frames.size(), 1u);
    EXPECT_EQ(frames[0]["message"]["id"], id) << request;
    EXPECT_EQ(frames[0]["message"]["result"], rpc(R"({"approved":true,"decision":"Approve"})"));
    EXPECT_TRUE(channel.approvals().pending().empty()) << request;
  }
  // Not listed: the digits rule.
  ASSERT_TRUE(channel.submit_approval("+5", "deny"));
  // No listed request supplies an original id here, so "+5" is read as a number and sent as 5.
  EXPECT_EQ(writer->taken()[0]["message"],
            rpc(R"({"id":5,"result":{"approved":false,"decision":"deny"}})"));
}

// The 9 comes from seq_id, which only serves to list the request, so there is no id to reply to.
// Request 3 could be answered, but the writer is gone. An entry is removed only once its answer
// has been sent, so both remain.
TEST_F(ProtocolTest, ApprovalsWithoutAReplyIdOrChannelStayListed) {
  channel.approvals().record(rpc(R"({"decisions":[],"seq_id":9})"));
  EXPECT_EQ(channel.submit_approval("9", "yes").error(), "审批请求缺少可回复的 ID");
  EXPECT_EQ(channel.submit_approval("  ", "yes").error(), "审批请求 ID 为空");
  channel.approvals().record(rpc(R"({"id":3,"method":"approval"})"));
  channel.remove_writer(generation);
  EXPECT_EQ(channel.submit_approval("3", "yes").error(), "高级控制通道未连接");
  EXPECT_EQ(channel.approvals().pending().size(), 2u);
}

// An approval wrapped in a server message reaches the same list as one recorded directly, under
// the id of the inner message and not the envelope's sequence number 4.
TEST_F(ProtocolTest, ApprovalsComeThroughEnvelopes) {
  Json m = envelope("server_message", 4);
  m["message"] = rpc(R"({"id":"r1","method":"item/approval/request"})");
  channel.handle_server_message(m.dump());
  ASSERT_EQ(channel.approvals().pending().size(), 1u);
  EXPECT_EQ(channel.approvals().pending()[0].request_id, "r1");
}

}  // namespace
}  // namespace lumenhold::smart_control
