// Every page command through qv-invoke, as a separate process, on the real
// files: one request at a time, each answer read before the next request.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

#include "page_fixture.h"
#include "support/image_files.h"

namespace qv::test {
namespace {

class Invoker {
 public:
  explicit Invoker(const std::filesystem::path& data) {
    int to_child[2], from_child[2];
    if (::pipe(to_child) != 0 || ::pipe(from_child) != 0) throw std::runtime_error("pipe");
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(to_child[0], 0);
      ::dup2(from_child[1], 1);
      ::close(to_child[1]);
      ::close(from_child[0]);
      ::execl(QV_INVOKE_PATH, QV_INVOKE_PATH, "--data-dir", data.c_str(), "--cache-dir", data.c_str(), nullptr);
      ::_exit(127);
    }
    ::close(to_child[0]);
    ::close(from_child[1]);
    in_ = ::fdopen(to_child[1], "w");
    out_ = ::fdopen(from_child[0], "r");
  }
  ~Invoker() {
    std::fclose(in_);  // end of input: qv-invoke finishes and exits
    std::fclose(out_);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }

  // The answer line of one request.
  Json call(const std::string& cmd, Json args) {
    Json request = {{"id", ++next_id_}, {"cmd", cmd}, {"args", std::move(args)}};
    std::string text = request.dump() + "\n";
    std::fputs(text.c_str(), in_);
    std::fflush(in_);
    char* line = nullptr;
    size_t cap = 0;
    Json answer;
    while (::getline(&line, &cap, out_) > 0) {
      Json parsed = Json::parse(line, nullptr, false);
      if (parsed.is_object() && parsed.value("id", -1) == next_id_) {
        answer = parsed;
        break;
      }
    }
    std::free(line);
    return answer;
  }
  Json ok(const std::string& cmd, Json args) {
    Json a = call(cmd, args);
    EXPECT_TRUE(a.contains("ok")) << cmd << " " << args.dump() << ": " << a.dump();
    return a.value("ok", Json());
  }

 private:
  pid_t pid_ = -1;
  FILE* in_ = nullptr;
  FILE* out_ = nullptr;
  int next_id_ = 0;
};

TEST(QvInvokePages, EveryCommandOnRealFiles) {
  TempDir dir;
  Invoker q(dir.path());
  auto fixture = [](const char* name) { return real_fixture(name).string(); };
  write_file(dir / "photo.png", make_png(120, 90, PngKind::Rgb));

  Json s = q.ok("pdf_open", {{"path", fixture("reportlab-userguide.pdf")}});
  uint32_t doc = s["id"];
  ASSERT_EQ(s["pageCount"], 134);
  EXPECT_EQ(q.ok("pdf_pages_rotate", {{"doc", doc}, {"pages", {0, 1}}, {"degrees", 90}})["undoLabel"], "rotate_pages");
  EXPECT_EQ(q.ok("pdf_pages_delete", {{"doc", doc}, {"pages", {5, 6, 7}}})["pageCount"], 131);
  EXPECT_EQ(q.ok("pdf_pages_duplicate", {{"doc", doc}, {"pages", {0}}})["pageCount"], 132);
  EXPECT_EQ(q.ok("pdf_pages_insert_blank", {{"doc", doc}, {"at", 132}, {"width", 595}, {"height", 842}})["pageCount"],
            133);
  Json inserted = q.ok("pdf_pages_insert_files",
                       {{"doc", doc},
                        {"at", 1},
                        {"paths", {fixture("pdflatex-image.pdf"), (dir / "photo.png").string(), fixture("cmyk-image.pdf")}}});
  EXPECT_EQ(inserted["inserted"], 3);
  EXPECT_EQ(q.ok("pdf_pages_crop", {{"doc", doc}, {"pages", {2, 3}}, {"margins", {{"top", 20}, {"bottom", 20}}}})
                ["undoLabel"],
            "crop_pages");
  EXPECT_EQ(q.ok("pdf_pages_resize", {{"doc", doc}, {"pages", {4}}, {"width", 612}, {"height", 792}})["pageSizes"][4],
            Json::parse("[612.0, 792.0]"));
  EXPECT_EQ(q.ok("pdf_pages_extract", {{"doc", doc}, {"pages", {0, 1, 2}}, {"path", (dir / "extract.pdf").string()}}),
            Json(nullptr));
  std::filesystem::create_directory(dir / "every");
  EXPECT_EQ(q.ok("pdf_pages_split", {{"doc", doc}, {"mode", {{"mode", "every"}, {"pages", 50}}}, {"dir", (dir / "every").string()}})
                .size(),
            3u);
  std::filesystem::create_directory(dir / "ranges");
  EXPECT_EQ(q.ok("pdf_pages_split", {{"doc", doc}, {"mode", {{"mode", "ranges"}, {"ranges", "1-3; 10"}}}, {"dir", (dir / "ranges").string()}})
                .size(),
            2u);
  Json outline = q.ok("pdf_open", {{"path", fixture("pdflatex-outline.pdf")}});
  std::filesystem::create_directory(dir / "marks");
  EXPECT_EQ(q.ok("pdf_pages_split", {{"doc", outline["id"]}, {"mode", {{"mode", "bookmarks"}}}, {"dir", (dir / "marks").string()}})
                .size(),
            4u);
  Json merged = q.ok("pdf_merge_files", {{"paths",
                                          {fixture("pdflatex-4-pages.pdf"), fixture("form_english.pdf"),
                                           fixture("annotated_pdf.pdf"), fixture("imagemagick-images.pdf")}},
                                         {"path", (dir / "merged.pdf").string()}});
  EXPECT_EQ(merged["pageCount"], 4 + 1 + 1 + 6);
  for (int i = 0; i < 7; ++i) q.ok("pdf_undo", {{"doc", doc}});
  Json back = q.ok("pdf_state", {{"doc", doc}});
  EXPECT_EQ(back["pageCount"], 134);
  EXPECT_FALSE(back["canUndo"].get<bool>());
  EXPECT_FALSE(back["dirty"].get<bool>());

  // An encrypted input with a wrong password, through the same process.
  Json refused = q.call("pdf_merge_files", {{"paths", {fixture("Fpdf_SetProtection.pdf"), fixture("minimal-document.pdf")}},
                                            {"path", (dir / "never.pdf").string()}});
  EXPECT_EQ(refused["error"]["code"], "PASSWORD_REQUIRED");
  EXPECT_FALSE(std::filesystem::exists(dir / "never.pdf"));
}

}  // namespace
}  // namespace qv::test
