/*
 * Checks how the embedded frontend is served and how the program starts on top of it. Table packs
 * a few sources into one Brotli blob with an index of offsets and sizes, and the lookup tests send
 * request paths through its view and compare path, content type and unpacked bytes. The same view
 * feeds the startup context, whose security policy must carry the view's two script hashes. The
 * setup test then runs setup_app through two failures and a success in one temporary folder,
 * sharing the process's panic hook.
 */
#include <fstream>
#include <gtest/gtest.h>

#include <brotli/encode.h>

#include "lib/frontend_files.h"
#include "lib/startup.h"
#include "services/telemetry/crash_summary.h"
#include "support/temp_dir.h"

using namespace vellora;

namespace {

std::string compress(const std::string& text) {
  std::string out(BrotliEncoderMaxCompressedSize(text.size()) + 64, '\0');
  // Goes in as the room available and comes back as the stream's real length, to which the buffer
  // is then cut; leftover zero bytes would otherwise count as part of the packed file.
  std::size_t size = out.size();
  BrotliEncoderCompress(5, BROTLI_DEFAULT_WINDOW, BROTLI_MODE_GENERIC, text.size(),
                        reinterpret_cast<const std::uint8_t*>(text.data()), &size,
                        reinterpret_cast<std::uint8_t*>(out.data()));
  out.resize(size);
  return out;
}

// A small table laid out the way the build step lays out the real one.
struct Table {
  std::vector<std::pair<std::string, std::string>> sources;
  std::string blob;
  std::vector<EmbeddedFile> files;
  // Refers to files rather than holding a copy, so a test can change an entry after construction
  // and the next lookup sees it.
  FrontendFiles view;
  explicit Table(std::vector<std::pair<std::string, std::string>> s) : sources(std::move(s)) {
    for (const auto& [path, text] : sources) {
      auto packed = compress(text);
      // The offset is the blob's length before this stream is appended: the first file starts at
      // 0, and if it packs to 20 bytes the second starts at 20.
      files.push_back({path, blob.size(), packed.size()});
      blob += packed;
    }
    // Taken only once the blob is complete, because appending may move its bytes and leave an
    // earlier pointer dangling.
    view = {files, {reinterpret_cast<const unsigned char*>(blob.data()), blob.size()}, "'sha256-W'", "'sha256-M'"};
  }
};

}  // namespace

TEST(FrontendFiles, LookupFallsBackToThePage) {
  Table t({{"about.html", "<p>about</p>"},
           {"assets/app.js", "console.log(1)"},
           {"assets/font.woff2", std::string("\0\1\2", 3)},
           {"index.html", "<html>page</html>"}});
  struct Case {
    const char* request;
    const char* served;
    std::string_view type;
  } cases[] = {
      {"/assets/app.js", "assets/app.js", "text/javascript"},
      {"/assets/font.woff2", "assets/font.woff2", "font/woff2"},
      {"/about", "about.html", "text/html; charset=utf-8"},
      {"/library/les_1?tab=2", "index.html", "text/html; charset=utf-8"},
      {"/", "index.html", "text/html; charset=utf-8"},
      {"/assets/missing.js", "index.html", "text/html; charset=utf-8"},
  };
  for (const auto& c : cases) {
    auto file = serve_frontend_file(t.view, c.request);
    ASSERT_TRUE(file) << c.request;
    EXPECT_EQ(file->path, c.served) << c.request;
    EXPECT_EQ(file->content_type, c.type) << c.request;
    EXPECT_EQ(file->is_html, std::string_view(c.served).ends_with(".html"));
  }
  // The explicit length of 3 matters: the content starts with a zero byte, so a plain C string
  // would compare as empty.
  EXPECT_EQ(serve_frontend_file(t.view, "/assets/font.woff2")->bytes, std::string("\0\1\2", 3));
  EXPECT_EQ(serve_frontend_file(t.view, "/x")->bytes, "<html>page</html>");

  // A stream cut short is not served as if it were whole.
  t.files[3].size -= 3;
  EXPECT_FALSE(serve_frontend_file(t.view, "/index.html"));
}

TEST(FrontendFiles, ContentSecurityPolicy) {
  EXPECT_EQ(content_security_policy("'sha256-W'", "'sha256-M'"),
            "default-src 'self' blob: data:; "
            "script-src 'self' 'unsafe-inline' blob: 'sha256-W' 'sha256-M'; "
            "style-src 'self' 'unsafe-inline'; font-src 'self' data: blob:; "
            "connect-src 'self' ipc: ipc://localhost https://huggingface.co blob: data:; "
            "img-src 'self' blob: data: https:; media-src 'self' blob: data:; frame-src https:; "
            "worker-src 'self' blob:;");
}

TEST(Startup, ContextIsBuiltOnItsOwnThread) {
  Table t(std::vector<std::pair<std::string, std::string>>{{"index.html", "x"}});
  AppContext context = build_context_on_context_thread(t.view);
  EXPECT_EQ(context.window.title, "Vellora");
  EXPECT_EQ(context.window.width, 1440);
  EXPECT_EQ(context.window.height, 900);
  EXPECT_EQ(context.window.min_width, 800);
  EXPECT_EQ(context.window.min_height, 500);
  EXPECT_NE(context.content_security_policy.find("'sha256-W' 'sha256-M'"), std::string::npos);
}

TEST(Startup, SetupFailuresNameTheirCause) {
  test::TempDir dir;
  // The hook belongs to the whole process and setup_app replaces it, so the previous one is kept
  // here and put back at the end.
  auto saved = set_panic_hook({});

  auto missing = setup_app(std::nullopt, std::make_unique<MemorySecretStore>());
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().panic_text.starts_with("Failed to setup app: error encountered during setup hook: "));

  // A file where the data folder must go: the core cannot be created.
  { std::ofstream(dir / "blocked") << "x"; }
  auto blocked = setup_app(dir / "blocked", std::make_unique<MemorySecretStore>());
  ASSERT_FALSE(blocked);
  // The trailing "E_" shows that an error code follows the fixed prefix, which the missing-folder
  // case above does not require.
  EXPECT_TRUE(blocked.error().panic_text.starts_with("Failed to setup app: error encountered during setup hook: E_"))
      << blocked.error().panic_text;

  // The crash hook is in place before the core is created, so a failure
  // after that point leaves its summary.
  auto ok = setup_app(dir / "data", std::make_unique<MemorySecretStore>());
  ASSERT_TRUE(ok) << ok.error().panic_text;
  // Goes through the hook that setup_app installed, which leaves the summary in the data folder
  // where last_crash_read looks for it.
  report_panic("Failed to setup app: later");
  auto summary = last_crash_read(dir / "data");
  ASSERT_TRUE(summary);
  EXPECT_EQ(summary->message, "Failed to setup app: later");
  set_panic_hook(saved);
}
