// The argument decoding of the table-driven lesson commands: each names the
// key it refuses, runs nothing and logs nothing; with its arguments whole it
// runs and logs one line. The reply of lesson_open.
#include <malloc.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "lib/core.h"
#include "services/document/canonical_json.h"
#include "services/document/packed_points.h"
#include "support/fake_clock.h"
#include "support/packed_frame.h"
#include "support/temp_dir.h"
#include "util/json_events.h"

using namespace vellora;
using vellora::test::TempDir;
namespace fs = std::filesystem;

TEST(LessonCommands, EachRefusesTheArgumentItCannotDecode) {
  TempDir dir;
  auto core = Core::create(dir.path(), std::make_unique<MemorySecretStore>(), std::make_shared<test::FakeClock>());
  ASSERT_TRUE(core);
  auto call = [&](const std::string& name, const std::string& body) {
    return (*core)->invoke_and_wait(IpcRequest{name, body, {}});
  };
  struct Case {
    std::string command;
    std::string body;
    std::string key;  // the refused key; empty when the call must run
  } cases[] = {
      {"lesson_open", "{}", "id"},
      {"lesson_open", R"({"id":1})", "id"},
      {"lesson_restore_prev", R"({"id":null})", "id"},
      {"lesson_save_history", "{}", "id"},
      {"library_list", R"({"folderId":"f"})", "all"},
      {"library_list", R"({"folderId":true,"all":true})", "folderId"},
      {"library_search", R"({"query":[]})", "query"},
      {"folder_rename", R"({"id":"f"})", "name"},
      {"folder_rename", R"({"name":"n"})", "id"},
      {"folder_delete", "{}", "id"},
      {"lesson_move", R"({"folderId":"f"})", "id"},
      {"lesson_move", R"({"id":"l","folderId":2})", "folderId"},
      {"lesson_pin", R"({"id":"l"})", "pinned"},
      {"lesson_pin", R"({"id":"l","pinned":"yes"})", "pinned"},
      {"lesson_trash", "{}", "id"},
      {"lesson_untrash", R"({"id":false})", "id"},
      {"lesson_delete_forever", "{}", "id"},
  };
  for (const auto& c : cases) {
    auto r = call(c.command, c.body);
    EXPECT_EQ(r.kind, IpcReply::Kind::Refusal) << c.command << " " << c.body;
    EXPECT_TRUE(r.body.starts_with("invalid args `" + c.key + "` for command `" + c.command + "`"))
        << c.command << ": " << r.body;
  }
  for (const std::string command : {"folder_list", "trash_list", "trash_purge_expired", "library_search"}) {
    auto r = call(command, "[]");
    EXPECT_EQ(r.kind, IpcReply::Kind::Refusal) << command;
    EXPECT_TRUE(r.body.starts_with("invalid args")) << command << ": " << r.body;
  }
  EXPECT_FALSE(fs::exists(dir / "logs/app.log"));

  struct Run {
    std::string command;
    std::string body;
    std::string reply;
  } runs[] = {
      {"library_list", R"({"all":true})", "[]"},
      {"library_search", R"({"query":"x"})", "[]"},
      {"folder_list", "{}", "[]"},
      {"trash_list", "{}", "[]"},
      {"trash_purge_expired", "{}", "[]"},
      {"lesson_save_history", R"({"id":"les_1"})", R"({"current":null,"previous":null,"hasV1Backup":false})"},
  };
  for (const auto& run : runs) {
    auto r = call(run.command, run.body);
    EXPECT_EQ(r.kind, IpcReply::Kind::Json) << run.command << ": " << r.body;
    EXPECT_EQ(r.body, run.reply) << run.command;
  }
  auto log = test::read_text(dir / "logs/app.log");
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), std::size(runs));
}

// lesson_open answers with the stored document's canonical text escaped as
// the string member "json", for documents whose text needs escaping,
// reordering, trimming and deep nesting, whether the document opens from
// the current file or is recovered from a leftover one; a recovered
// document is stored again as its plain canonical text. A reader may ask
// for the document as a value instead.
TEST(LessonCommands, OpenReplyCarriesTheCanonicalTextAsOneString) {
  auto doc_with = [](const std::string& extra) {
    return R"({"title":"t","schemaVersion":2,"pages":[{"strokes":[],"id":"pg_1"}],"id":"les_1","x":)" + extra + "}";
  };
  std::string deep = std::string(5000, '[') + R"("\"\\")" + std::string(5000, ']');
  const std::vector<std::string> extras = {
      R"("a\"b\\c\/d\n\t\r\b\f\u0001\u001f\u007f")",
      R"({"k\"ey":"\\\"","\u0000":"\\u0000","b":1,"a":2,"a":"last"})",
      "\"Ti\xE1\xBA\xBFng Vi\xE1\xBB\x87t \xF0\x9F\x98\x80 \xED\x9F\xBF \\u00e9 \\ud83d\\ude00\"",
      R"(["\udc00","\uDDDDx",{"\udc00\"":"\udfff"}])",
      R"("12345678\"12345678\\1234567\n12345678)" + std::string(40, 'x') + R"(\"")",
      R"([123.40,0.50,5.00,-0.0,100.000,2.675,1.0000000000000002,18446744073709551615,-9223372036854775808,1e2,0.00001000,4.350])",
      deep,
  };
  const std::string tail = R"(,"droppedAssets":0})";
  // Asked for as a value, the document follows the other members as its
  // plain canonical text.
  for (bool as_value : {false, true}) {
    for (const std::string stored_as : {"lesson.json", "lesson.json.tmp", "lesson.prev.json"}) {
      for (const auto& extra : extras) {
        TempDir dir;
        auto core =
            Core::create(dir.path(), std::make_unique<MemorySecretStore>(), std::make_shared<test::FakeClock>());
        ASSERT_TRUE(core);
        std::string text = doc_with(extra);
        test::write_text(dir / ("lessons/les_1/" + stored_as), text);
        std::string what = stored_as + (as_value ? " as a value " : " ") + extra.substr(0, 60);

        CanonicalJsonWriter writer;
        ASSERT_TRUE(parse_json_events(text, writer, NumberValues::Exact)) << what;
        std::string plain = writer.take();
        std::string expected = R"({"json":)";
        if (as_value) {
          expected += R"("")";
        } else {
          append_json_string(expected, plain);
        }
        expected += R"(,"migratedFrom":null,"recoveredFrom":)";
        expected += stored_as == "lesson.json" ? "null" : stored_as == "lesson.json.tmp" ? R"("tmp")" : R"("prev")";
        expected += as_value ? R"(,"droppedAssets":0,"document":)" + plain + "}" : tail;

        std::map<std::string, std::string> headers;
        if (as_value) headers["x-lesson-form"] = "value";
        auto r = (*core)->invoke_and_wait(IpcRequest{"lesson_open", R"({"id":"les_1"})", headers});
        ASSERT_EQ(r.kind, IpcReply::Kind::Json) << what << ": " << r.body;
        EXPECT_EQ(r.body, expected) << what;
        std::string now_current = test::read_text(dir / "lessons/les_1/lesson.json");
        EXPECT_EQ(now_current, stored_as == "lesson.prev.json" ? plain : text) << what;
      }
    }
  }
}

namespace {

// A lesson whose page holds containers nested so that the deepest lies
// `depth` levels down, the document being level 1: arrays, or objects of
// one member.
std::string nested_lesson(const std::string& id, std::size_t depth, bool objects) {
  std::size_t inner = depth - 3;  // the document, "pages" and the page hold the rest
  std::string nest;
  nest.reserve(inner * 6 + 1);
  for (std::size_t i = 0; i < inner; ++i) nest += objects ? R"({"k":)" : "[";
  nest += "0";
  nest.append(inner, objects ? '}' : ']');
  return R"({"schemaVersion":2,"id":")" + id + R"(","pages":[{"id":"pg_1","strokes":[],"x":)" + nest + "}]}";
}

// The "json" member of lesson_open's reply: the document's canonical text.
std::string canonical_text(const std::string& text) {
  CanonicalJsonWriter writer;
  EXPECT_TRUE(parse_json_events(text, writer, NumberValues::Exact));
  return writer.take();
}

const std::string kTooDeep =
    R"x({"code":"E_INPUT","message":"Sổ lồng nhau quá sâu (hơn 256 tầng)","retryable":false})x";

}  // namespace

// A save takes a lesson nested as deep as the bound and refuses one a level
// deeper, writing nothing; what it took opens as it was saved.
TEST(LessonCommands, SaveRefusesNestingPastTheBound) {
  TempDir dir;
  auto core = Core::create(dir.path(), std::make_unique<MemorySecretStore>(), std::make_shared<test::FakeClock>());
  ASSERT_TRUE(core);
  auto call = [&](const std::string& name, const nlohmann::json& args) {
    return (*core)->invoke_and_wait(IpcRequest{name, args.dump(), {}});
  };
  struct Case {
    std::size_t depth;
    bool objects;
    bool saved;
  } cases[] = {{256, false, true}, {256, true, true}, {257, false, false}, {257, true, false}, {100'000, false, false}};
  int n = 0;
  for (const auto& c : cases) {
    std::string id = "les_" + std::to_string(++n);
    SCOPED_TRACE(std::to_string(c.depth) + (c.objects ? " objects" : " arrays"));
    std::string text = nested_lesson(id, c.depth, c.objects);
    auto saved = call("lesson_save", {{"id", id}, {"json", text}});
    if (!c.saved) {
      EXPECT_EQ(saved.kind, IpcReply::Kind::Error);
      EXPECT_EQ(saved.body, kTooDeep);
      EXPECT_FALSE(fs::exists(dir / ("lessons/" + id)));
      EXPECT_EQ(call("lesson_open", {{"id", id}}).kind, IpcReply::Kind::Error);
      continue;
    }
    ASSERT_EQ(saved.kind, IpcReply::Kind::Json) << saved.body;
    auto opened = call("lesson_open", {{"id", id}});
    ASSERT_EQ(opened.kind, IpcReply::Kind::Json) << opened.body;
    EXPECT_EQ(nlohmann::json::parse(opened.body)["json"], canonical_text(text));
  }
  auto listed = nlohmann::json::parse(call("library_list", {{"all", true}}).body);
  EXPECT_EQ(listed.size(), 2u);
}

// A lesson stored nested far past the bound (by a version that took it)
// opens with its text whole, whether start-up indexed it or its open does;
// saving it unchanged is refused and leaves its file as it was.
TEST(LessonCommands, StoredLessonNestedPastTheBoundStillOpens) {
  for (bool before_start : {true, false}) {
    for (bool objects : {false, true}) {
      SCOPED_TRACE(std::string(before_start ? "indexed at start-up" : "not indexed") + (objects ? ", objects" : ""));
      TempDir dir;
      const std::string text = nested_lesson("les_deep", 100'000, objects);
      auto store = [&] { test::write_text(dir / "lessons/les_deep/lesson.json", text); };
      if (before_start) store();
      auto core = Core::create(dir.path(), std::make_unique<MemorySecretStore>(), std::make_shared<test::FakeClock>());
      ASSERT_TRUE(core);
      if (!before_start) store();
      auto call = [&](const std::string& name, const nlohmann::json& args) {
        return (*core)->invoke_and_wait(IpcRequest{name, args.dump(), {}});
      };

      auto opened = call("lesson_open", {{"id", "les_deep"}});
      ASSERT_EQ(opened.kind, IpcReply::Kind::Json) << opened.body.substr(0, 200);
      EXPECT_EQ(nlohmann::json::parse(opened.body)["json"], canonical_text(text));
      auto listed = nlohmann::json::parse(call("library_list", {{"all", true}}).body);
      ASSERT_EQ(listed.size(), 1u);
      EXPECT_EQ(listed[0]["id"], "les_deep");

      auto saved = call("lesson_save", {{"id", "les_deep"}, {"json", text}});
      EXPECT_EQ(saved.body, kTooDeep);
      EXPECT_EQ(test::read_text(dir / "lessons/les_deep/lesson.json"), text);
    }
  }
}

// Opening a lesson stored 5 million levels deep costs a few times its
// 10 MB, so it opens in a process whose address space has room for little
// more than that.
TEST(LessonCommands, StoredLessonNestedMillionsDeepOpensInLittleMemory) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizer's shadow memory takes no limit on the address space";
#endif
  TempDir dir;
  test::write_text(dir / "lessons/les_deep/lesson.json", nested_lesson("les_deep", 5'000'000, false));
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // One heap for every thread, so that the limit counts what the open
    // holds rather than the room each thread's heap reserves.
    ::mallopt(M_ARENA_MAX, 1);
    auto core = Core::create(dir.path(), std::make_unique<MemorySecretStore>(), std::make_shared<test::FakeClock>());
    if (!core) ::_exit(2);
    long size_kb = 0;
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);) {
      if (line.starts_with("VmSize:")) size_kb = std::stol(line.substr(7));
    }
    rlimit limit{};
    limit.rlim_cur = limit.rlim_max = static_cast<rlim_t>(size_kb) * 1024 + (rlim_t{384} << 20);
    if (::setrlimit(RLIMIT_AS, &limit) != 0) ::_exit(3);
    auto reply = (*core)->invoke_and_wait(IpcRequest{"lesson_open", R"({"id":"les_deep"})", {}});
    ::_exit(reply.kind == IpcReply::Kind::Json ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status)) << "signal " << WTERMSIG(status);
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

// Asked for packed, lesson_open answers the value form's reply with its
// points in binary; a lesson the frame cannot carry comes as the value form.
TEST(LessonCommands, OpenPackedIsTheValueFormPacked) {
  const std::vector<std::pair<std::string, bool>> lessons = {
      {R"({"schemaVersion":2,"id":"les_1","pages":[{"id":"pg_1","strokes":[{"id":"s","points":[1.25,2.5,0.375,-0.0]}]}]})",
       true},
      {R"({"schemaVersion":2,"id":"les_1","pages":[{"id":"pg_1","strokes":[]}]})", true},
      {R"({"schemaVersion":2,"id":"les_1","title":"a\u0000b","pages":[{"id":"pg_1","strokes":[{"points":[1]}]}]})",
       false},
      {nested_lesson("les_1", 300, false), false},
  };
  for (const auto& [text, packs] : lessons) {
    TempDir dir;
    auto core = Core::create(dir.path(), std::make_unique<MemorySecretStore>(), std::make_shared<test::FakeClock>());
    ASSERT_TRUE(core);
    test::write_text(dir / "lessons/les_1/lesson.json", text);
    auto open = [&](const char* form) {
      return (*core)->invoke_and_wait(IpcRequest{"lesson_open", R"({"id":"les_1"})", {{"x-lesson-form", form}}});
    };
    auto value = open("value");
    ASSERT_EQ(value.kind, IpcReply::Kind::Json) << value.body;
    auto packed = open("packed");
    if (!packs) {
      EXPECT_EQ(packed.kind, IpcReply::Kind::Json) << text.substr(0, 80);
      EXPECT_EQ(packed.body, value.body) << text.substr(0, 80);
      continue;
    }
    ASSERT_EQ(packed.kind, IpcReply::Kind::Bytes) << text;
    auto frame = pack_points(value.body, 256);
    ASSERT_TRUE(frame);
    EXPECT_EQ(packed.body, *frame) << text;
  }
}

// Asked for parts, lesson_open answers its first pages first: read part by
// part and put together, the reply is the value form's, number for number;
// the first part alone holds the leading pages and the page it opens on
// whole. A lesson the frame cannot carry comes as the value form.
TEST(LessonCommands, OpenInPartsPutTogetherIsTheValueForm) {
  auto lesson_of = [](int count, int active, const std::string& title, const std::string& page_25_extra = "") {
    std::string text = R"({"schemaVersion":2,"id":"les_1","title":")" + title + R"(","activePageIndex":)" +
                       std::to_string(active) + R"(,"pages":[)";
    for (int i = 0; i < count; ++i) {
      if (i > 0) text += ',';
      text += R"({"id":"pg_)" + std::to_string(i) + R"(","name":"","strokes":[{"id":"s","points":[)" +
              std::to_string(i) + R"(.25,2.5,0.375,-0.0]}],"texts":[])" + (i == 25 ? page_25_extra : "") + "}";
    }
    return text + "]}";
  };
  // A later page nested `levels` deep inside its member: the rest (an array
  // of whole pages) is `levels` + 2 deep, the first part holds it as a shell.
  auto nested_member = [](std::size_t levels) {
    return R"(,"x":)" + std::string(levels, '[') + "0" + std::string(levels, ']');
  };
  struct Case {
    std::string name;
    std::string text;
    std::size_t parts;  // 0: the value form
  } cases[] = {
      {"many pages", lesson_of(30, 20, "a"), 2},
      {"few pages", lesson_of(3, 0, "a"), 1},
      {"a text the frame cannot carry", lesson_of(30, 0, "a\\u0000b"), 0},
      {"a later page's text the frame cannot carry", lesson_of(30, 20, "a", R"(,"x":["a\u0000b"])"), 0},
      {"nested too deep for the frame", nested_lesson("les_1", 300, false), 0},
      {"a later page as deep as the frame takes", lesson_of(30, 20, "a", nested_member(254)), 2},
      {"a later page deeper than the frame takes", lesson_of(30, 20, "a", nested_member(255)), 0},
  };
  for (const auto& c : cases) {
    TempDir dir;
    auto core = Core::create(dir.path(), std::make_unique<MemorySecretStore>(), std::make_shared<test::FakeClock>());
    ASSERT_TRUE(core);
    test::write_text(dir / "lessons/les_1/lesson.json", c.text);
    auto open = [&](const char* form) {
      return (*core)->invoke_and_wait(IpcRequest{"lesson_open", R"({"id":"les_1"})", {{"x-lesson-form", form}}});
    };
    auto value = open("value");
    ASSERT_EQ(value.kind, IpcReply::Kind::Json) << c.name << value.body;
    auto parted = open("parts");
    if (c.parts == 0) {
      EXPECT_EQ(parted.kind, IpcReply::Kind::Json) << c.name;
      EXPECT_EQ(parted.body, value.body) << c.name;
      continue;
    }
    ASSERT_EQ(parted.kind, IpcReply::Kind::Bytes) << c.name;
    // The later pages are made after the first part is sent, not with it.
    EXPECT_EQ(static_cast<bool>(parted.rest), c.parts == 2) << c.name;
    if (parted.rest) {
      std::uint32_t size = test::u32_at(parted.body, 0);
      EXPECT_EQ(parted.body.size(), 4 + size) << c.name;
    }
    parted.join_rest();
    std::vector<test::Json> parts;
    for (std::size_t at = 0; at < parted.body.size();) {
      std::uint32_t size = test::u32_at(parted.body, at);
      ASSERT_LE(at + 4 + size, parted.body.size()) << c.name;
      parts.push_back(test::unpack(parted.body.substr(at + 4, size)));
      at += 4 + size;
    }
    ASSERT_EQ(parts.size(), c.parts) << c.name;
    test::Json reply = parts[0];
    test::Json whole = test::Json::parse(value.body);
    if (c.parts == 2) {
      auto later = reply.at("pagesToCome");
      ASSERT_EQ(later.size(), parts[1].size()) << c.name;
      for (std::size_t i = 0; i < whole["document"]["pages"].size(); ++i) {
        bool shell = std::find(later.begin(), later.end(), i) != later.end();
        EXPECT_EQ(shell, i >= 8 && i != 20) << c.name << " page " << i;
        if (shell) {
          EXPECT_TRUE(reply["document"]["pages"][i]["strokes"].empty()) << c.name << " page " << i;
        }
      }
      for (std::size_t i = 0; i < later.size(); ++i)
        reply["document"]["pages"][later[i].get<std::size_t>()] = parts[1][i];
      reply.erase("pagesToCome");
    }
    EXPECT_TRUE(test::same(reply, whole)) << c.name;
  }
}
