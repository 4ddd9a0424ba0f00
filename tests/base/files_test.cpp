/*
 * Checks the path helpers and the ways of writing a file so that its target is either the old
 * content or the new. The single writers, AtomicFileBatch and AtomicFileStream put the bytes under
 * a temporary name beside the target first and move them into place afterwards. Temporary names
 * carry the number of the writing process, which lets a later write clear what a dead process
 * left. Most tests work in a TempDir of their own and count its entries to show that nothing stays
 * behind.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>

#include "base/files.h"
#include "support/test_files.h"

namespace qv {
namespace {

TEST(FileNames, PdfExtensionAndDisplayName) {
  struct Case {
    const char* path;
    bool pdf;
    const char* name;
  };
  // A name that is only ".pdf" has no extension, as its dot starts the name. A slash at the end is
  // dropped before the name is taken, and a path without a usable last name falls back to
  // document.pdf.
  const Case cases[] = {
      {"/docs/a.pdf", true, "a.pdf"},     {"/docs/A.PDF", true, "A.PDF"},
      {"b.PdF", true, "b.PdF"},           {"/docs/a.pdf.bak", false, "a.pdf.bak"},
      {"/docs/.pdf", false, ".pdf"},      {"/docs/pdf", false, "pdf"},
      {"/docs/a.pdfx", false, "a.pdfx"},  {"/", false, "document.pdf"},
      {"", false, "document.pdf"},        {"/docs/..", false, "document.pdf"},
      {"/docs/x.pdf/", true, "x.pdf"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(has_pdf_extension(c.path), c.pdf) << c.path;
    EXPECT_EQ(display_name(c.path), c.name) << c.path;
  }
  // The byte FF can't occur in UTF-8, so the name shown has U+FFFD in its place, the three bytes
  // EF BF BD.
  EXPECT_EQ(display_name(std::string("/d/bad\xff.pdf")), "bad\xEF\xBF\xBD.pdf");
}

// Relative paths are made absolute against the working folder; links keep
// their names, and ".." is folded only where the system reads it the same way.
TEST(FileNames, AbsolutePath) {
  test::TempDir dir;
  std::filesystem::create_directories(dir / "x");
  std::filesystem::create_directories(dir / "deep" / "inner");
  std::filesystem::create_directory_symlink(dir / "deep" / "inner", dir / "link");
  test::ScopedWorkingDir cwd(dir.path());
  const std::filesystem::path here = std::filesystem::current_path();  // as the system spells it
  struct Case {
    std::string path;
    std::filesystem::path absolute;
  };
  // One step that can't be settled keeps the whole path as given: "x/.." folds when alone, but
  // stays when "missing/.." follows it.
  const Case cases[] = {
      {"a.pdf", here / "a.pdf"},
      {"./x/.//a.pdf", here / "x" / "a.pdf"},
      {"x/../a.pdf", here / "a.pdf"},
      {"x/../missing/../a.pdf", here / "x/../missing/../a.pdf"},  // the system cannot tell: kept
      {"link/a.pdf", here / "link" / "a.pdf"},                     // the link is not resolved
      {"link/../a.pdf", here / "link/../a.pdf"},                   // "link/.." is deep/, not here
      {(here / "x" / "." / "a.pdf").string(), here / "x" / "a.pdf"},
      {"/d//e/./f.pdf", "/d/e/f.pdf"},
      {"", ""},
  };
  for (const auto& c : cases) {
    // The native strings are compared because two paths are equal when their parts are, so "/d//e"
    // would pass for "/d/e".
    EXPECT_EQ(absolute_path(c.path).native(), c.absolute.native()) << c.path;
    EXPECT_EQ(absolute_path(absolute_path(c.path)), absolute_path(c.path)) << c.path;  // settled once made
  }
}

TEST(FileNames, WithExtension) {
  // An extension that already fits stays, whatever its case, and JPEG counts as jpg. Any other is
  // kept with the new one added after it, so a.png becomes a.png.jpg. Only the last name counts:
  // the dot in the folder a.b is no extension.
  EXPECT_EQ(with_extension("a.PDF", "pdf"), "a.PDF");
  EXPECT_EQ(with_extension("scan.JPEG", "jpg"), "scan.JPEG");
  EXPECT_EQ(with_extension("a.png", "jpg"), "a.png.jpg");
  EXPECT_EQ(with_extension("a", "png"), "a.png");
  EXPECT_EQ(with_extension(".png", "png"), ".png.png");
  EXPECT_EQ(with_extension("/x/a.b/c", "png"), "/x/a.b/c.png");
}

// Both writers: the one that waits for the disk, and the one whose files a
// job flushes together at its end.
using AtomicWriter = Status (*)(const std::filesystem::path&, std::span<const uint8_t>, unsigned);
const AtomicWriter kAtomicWriters[] = {write_file_atomic, write_file_atomic_unflushed};

TEST(AtomicWrite, ReplacesTheTargetAndLeavesNoTemporaryFile) {
  for (AtomicWriter write : kAtomicWriters) {
    test::TempDir dir;
    auto target = dir / "out.pdf";
    test::write_file(target, std::string("old"));
    std::string text = "new content";
    ASSERT_TRUE(write(target, std::span(reinterpret_cast<const uint8_t*>(text.data()), text.size()), 0666));
    auto back = test::read_file(target);
    EXPECT_EQ(std::string(back.begin(), back.end()), text);
    // One entry means the target alone: a temporary file left over would be the second.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 1);
    ASSERT_TRUE(write(target, {}, 0666));  // empty bytes give an empty file
    EXPECT_EQ(std::filesystem::file_size(target), 0u);
    EXPECT_TRUE(flush_written_files({target}));
  }
}

// A new file gets the mode asked for (less the umask); a replaced one keeps its own.
TEST(AtomicWrite, NewFilesGetTheModeAskedForAndReplacedOnesKeepTheirs) {
  test::TempDir dir;
  // The umask belongs to the whole process, so the old one is kept to be put back at the end. With
  // 022 set, a mode of 0666 comes out as 0644, while 0600 loses nothing.
  const mode_t mask = ::umask(022);
  auto mode_of = [](const std::filesystem::path& p) {
    struct stat st {};
    EXPECT_EQ(::stat(p.c_str(), &st), 0) << p;
    // The mask drops the bits for the file's type and keeps the permission and set-id bits.
    return st.st_mode & 07777;
  };
  ASSERT_TRUE(write_file_atomic(dir / "private.json", {}, 0600));
  EXPECT_EQ(mode_of(dir / "private.json"), 0600u);
  ASSERT_TRUE(write_file_atomic(dir / "plain.pdf", {}));
  EXPECT_EQ(mode_of(dir / "plain.pdf"), 0644u);
  ASSERT_TRUE(write_file_atomic(dir / "plain.pdf", {}, 0600));
  EXPECT_EQ(mode_of(dir / "plain.pdf"), 0644u);
  ::umask(mask);
}

TEST(AtomicWrite, FailureIsSaveFailedWithTheSystemTextAndLeavesNothing) {
  for (AtomicWriter write : kAtomicWriters) {
    test::TempDir dir;
    // The writer does not make missing folders: error 2 is the system's "No such file or
    // directory", and its text must reach the caller.
    auto r = write(dir / "missing" / "out.pdf", {}, 0666);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().code, "SAVE_FAILED");
    EXPECT_NE(r.error().message.find("(os error 2)"), std::string::npos) << r.error().message;
    // Renaming onto a folder fails after the temporary file was written: it goes away.
    std::filesystem::create_directories(dir / "folder.pdf" / "inside");
    auto r2 = write(dir / "folder.pdf", {}, 0666);
    ASSERT_FALSE(r2);
    int files = 0;
    // folder.pdf itself stays, so only regular files are counted; a leftover temporary file would
    // be one.
    for (auto& e : std::filesystem::directory_iterator(dir.path())) files += e.is_regular_file();
    EXPECT_EQ(files, 0);
  }
}

TEST(AtomicWrite, ANameWithANulIsRefusedNotCutShort) {
  test::TempDir dir;
  // The NUL sits in the middle of the name. System calls read a name up to its first NUL, so
  // passing this on would create a file called "a".
  auto r = write_file_atomic((dir / "a").string() + std::string(1, '\0') + ".pdf", {});
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, "SAVE_FAILED");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 0);
}

TEST(AtomicWrite, BatchAppearsOnCommitAndLeavesNothingWhenDropped) {
  test::TempDir dir;
  std::string text = "part";
  std::span bytes(reinterpret_cast<const uint8_t*>(text.data()), text.size());
  {
    AtomicFileBatch batch;
    // add already writes the bytes, under a temporary name; commit only has to move them. holds is
    // asked by target name, not by temporary name.
    ASSERT_TRUE(batch.add(dir / "1.pdf", bytes));
    ASSERT_TRUE(batch.add(dir / "2.pdf", bytes));
    EXPECT_TRUE(batch.holds(dir / "2.pdf"));
    EXPECT_FALSE(batch.holds(dir / "3.pdf"));
    EXPECT_FALSE(std::filesystem::exists(dir / "1.pdf"));  // nothing in place before the commit
    ASSERT_TRUE(batch.commit());
  }
  EXPECT_EQ(test::read_file(dir / "2.pdf").size(), text.size());
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 2);
  {
    AtomicFileBatch dropped;
    ASSERT_TRUE(dropped.add(dir / "3.pdf", bytes));
    // A failed add is reported at once. The batch then ends without a commit, and the temporary
    // file of 3.pdf goes with it.
    EXPECT_FALSE(dropped.add(dir / "missing" / "4.pdf", bytes));
  }
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 2);
  // A move that fails keeps the files moved before it and removes the rest.
  std::filesystem::create_directories(dir / "folder.pdf" / "inside");
  AtomicFileBatch batch;
  ASSERT_TRUE(batch.add(dir / "5.pdf", bytes));
  ASSERT_TRUE(batch.add(dir / "folder.pdf", bytes));
  ASSERT_TRUE(batch.add(dir / "6.pdf", bytes));
  // Files move in the order they were added: 5.pdf lands, folder.pdf fails because a file can't
  // replace a folder, and 6.pdf is not moved.
  auto r = batch.commit();
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().code, "SAVE_FAILED");
  EXPECT_TRUE(std::filesystem::exists(dir / "5.pdf"));
  EXPECT_FALSE(std::filesystem::exists(dir / "6.pdf"));
  // The four entries are 1.pdf, 2.pdf, 5.pdf and folder.pdf. The batch still exists here, so the
  // failed commit itself removed the temporary files, not the end of the batch.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 4);
}

// Bytes that arrive over time sit under a temporary name until the commit;
// a stream dropped before it, or failing, leaves nothing.
TEST(AtomicWrite, StreamAppearsOnCommitAndLeavesNothingWhenDropped) {
  test::TempDir dir;
  std::string text = "part";
  std::span bytes(reinterpret_cast<const uint8_t*>(text.data()), text.size());
  auto entries = [&] { return std::distance(std::filesystem::directory_iterator(dir.path()), {}); };
  {
    AtomicFileStream stream(dir / "a.exe", 0600);
    // The constructor can't report a failure, so open does, and it has to succeed before the first
    // write.
    ASSERT_TRUE(stream.open());
    ASSERT_TRUE(stream.write(bytes));
    ASSERT_TRUE(stream.write(bytes));
    EXPECT_FALSE(std::filesystem::exists(dir / "a.exe"));
    EXPECT_EQ(entries(), 1);  // the temporary file alone
    ASSERT_TRUE(stream.commit());
  }
  // The second write goes on where the first ended: twice 4 bytes make 8.
  EXPECT_EQ(test::read_file(dir / "a.exe").size(), 2 * text.size());
  EXPECT_EQ(std::filesystem::status(dir / "a.exe").permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  {
    AtomicFileStream dropped(dir / "b.exe");
    ASSERT_TRUE(dropped.open());
    ASSERT_TRUE(dropped.write(bytes));
  }
  EXPECT_EQ(entries(), 1);
  AtomicFileStream nowhere(dir / "missing" / "c.exe");
  auto opened = nowhere.open();
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error().code, "SAVE_FAILED");
  EXPECT_EQ(opened.error().message, "No such file or directory (os error 2)");
}

TEST(AtomicWrite, TemporaryNameSitsBesideTheTarget) {
  // The name is a dot, the target's name, the process number, a second number and ".tmp". It has
  // to lie in the target's own folder, because a rename can't cross file systems; a bare name
  // therefore gets "./".
  EXPECT_EQ(atomic_temp_path("/d/a.pdf", 4242, 17), "/d/.a.pdf.4242-17.tmp");
  EXPECT_EQ(atomic_temp_path("a.pdf", 1, 2), "./.a.pdf.1-2.tmp");
  EXPECT_EQ(atomic_temp_owner("/d/a.pdf", ".a.pdf.4242-17.tmp"), 4242u);
  // Each of these breaks the pattern in one place: no second number, letters for the process
  // number, another target, no leading dot, text after ".tmp", or one of the numbers empty.
  // Reading any of them as a temporary name could remove a file that is not one.
  for (const char* other : {".a.pdf.4242.tmp", ".a.pdf.x-1.tmp", ".b.pdf.1-2.tmp", "a.pdf.1-2.tmp", ".a.pdf.1-2.tmp.x",
                            ".a.pdf.-2.tmp", ".a.pdf.1-.tmp"}) {
    EXPECT_FALSE(atomic_temp_owner("/d/a.pdf", other)) << other;
  }
}

TEST(AtomicWrite, ReplacingKeepsPermissionsAndLinks) {
  test::TempDir dir;
  std::string text = "new";
  std::span bytes(reinterpret_cast<const uint8_t*>(text.data()), text.size());
  auto real = dir / "real.pdf";
  test::write_file(real, std::string("old"));
  std::filesystem::permissions(real, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);
  ASSERT_TRUE(write_file_atomic(real, bytes));
  // The rename puts a new file in the old one's place, so the old mode, here 0600, has to be
  // carried over to it.
  EXPECT_EQ(std::filesystem::status(real).permissions() & std::filesystem::perms::all,
            std::filesystem::perms::owner_read | std::filesystem::perms::owner_write);

  // Saving through a link (relative, or a chain of them) updates the file it names.
  std::filesystem::create_directories(dir / "links");
  // A relative link is read from the folder it lies in: "../real.pdf" inside links is real.pdf in
  // dir. two.pdf leads there in two steps, through links/one.pdf.
  std::filesystem::create_symlink("../real.pdf", dir / "links" / "one.pdf");
  std::filesystem::create_symlink(dir / "links" / "one.pdf", dir / "two.pdf");
  std::string newer = "newer";
  ASSERT_TRUE(write_file_atomic(dir / "two.pdf",
                                std::span(reinterpret_cast<const uint8_t*>(newer.data()), newer.size())));
  // Renaming onto the link's own name would turn the link into a plain file and leave real.pdf
  // with its old content.
  EXPECT_TRUE(std::filesystem::is_symlink(dir / "two.pdf"));
  EXPECT_TRUE(std::filesystem::is_symlink(dir / "links" / "one.pdf"));
  auto back = test::read_file(real);
  EXPECT_EQ(std::string(back.begin(), back.end()), newer);
  // A link to a file that does not exist yet creates that file.
  std::filesystem::create_symlink("later.pdf", dir / "dangling.pdf");
  AtomicFileBatch batch;
  ASSERT_TRUE(batch.add(dir / "dangling.pdf", bytes));
  // The batch knows the file by the link's name, the one it was given, although the bytes end up
  // in later.pdf.
  EXPECT_TRUE(batch.holds(dir / "dangling.pdf"));
  ASSERT_TRUE(batch.commit());
  EXPECT_TRUE(std::filesystem::is_symlink(dir / "dangling.pdf"));
  EXPECT_EQ(test::read_file(dir / "later.pdf").size(), text.size());
}

TEST(AtomicWrite, ALongNameStillFitsItsTemporaryName) {
  test::TempDir dir;
  // With the largest numbers, the temporary name would take 1 + 244 + 1 + 10 + 1 + 20 + 4 = 281
  // bytes, over the usual limit of 255 for one name. Cut to 208 bytes, the target's part leaves
  // 245.
  std::string name = std::string(240, 'n') + ".pdf";  // 244 bytes: a valid name
  // The cut (at 208 bytes) must not split the two-byte letter.
  std::string utf8 = std::string(207, 'n') + "\xC3\xA9" + std::string(30, 'n') + ".pdf";
  for (const auto& n : {name, utf8}) {
    auto temp = atomic_temp_path(dir / n, 4'294'967'295u, 18'446'744'073'709'551'615u);
    EXPECT_LE(temp.filename().native().size(), 255u);
    // The letter fills bytes 208 and 209, so a plain cut at 208 would leave its first byte alone,
    // right before the dot of the process number.
    EXPECT_EQ(temp.filename().native().find("\xC3."), std::string::npos);
    ASSERT_TRUE(write_file_atomic(dir / n, {})) << n.size();
    EXPECT_TRUE(std::filesystem::exists(dir / n));
  }
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), {}), 2);
}

TEST(AtomicWrite, StaleTemporaryFilesOfTheTargetAreRemovedOnTheNextWrite) {
  test::TempDir dir;
  // A child that has ended and been waited for gives a process number that was real and is no
  // longer in use. Without the waitpid it would still hold its number. _exit leaves out the exit
  // handlers and buffers copied from the test program.
  pid_t dead = fork();
  ASSERT_GE(dead, 0);
  if (dead == 0) _exit(0);
  waitpid(dead, nullptr, 0);
  auto target = dir / "doc.pdf";
  auto stale = atomic_temp_path(target, uint64_t(dead), 123);
  // This one names the test's own process, which is running, so it stands for a write still under
  // way.
  auto live = atomic_temp_path(target, uint64_t(getpid()), 456);
  auto other = atomic_temp_path(dir / "other.pdf", uint64_t(dead), 789);
  auto unlike = dir / ".doc.pdf.backup.tmp";
  for (const auto& p : {stale, live, other, unlike}) test::write_file(p, std::string("left"));
  // Only a name that has the full pattern, belongs to this target and names a dead process may go;
  // each of the other three fails one of these.
  ASSERT_TRUE(write_file_atomic(target, {}));
  EXPECT_FALSE(std::filesystem::exists(stale));
  for (const auto& p : {live, other, unlike}) EXPECT_TRUE(std::filesystem::exists(p)) << p;

  // A batch reads the folder once, at its first file there, and still
  // removes what a dead process left of each target it writes, and only that.
  auto stale_first = atomic_temp_path(dir / "first.pdf", uint64_t(dead), 1);
  auto stale_second = atomic_temp_path(dir / "second.pdf", uint64_t(dead), 2);
  for (const auto& p : {stale_first, stale_second}) test::write_file(p, std::string("left"));
  AtomicFileBatch batch;
  ASSERT_TRUE(batch.add(dir / "first.pdf", {}));
  EXPECT_FALSE(std::filesystem::exists(stale_first));
  EXPECT_TRUE(std::filesystem::exists(stale_second));
  ASSERT_TRUE(batch.add(dir / "second.pdf", {}));
  EXPECT_FALSE(std::filesystem::exists(stale_second));
  ASSERT_TRUE(batch.commit());
  for (const auto& p : {live, other, unlike}) EXPECT_TRUE(std::filesystem::exists(p)) << p;
}

TEST(AtomicWrite, AProcessKilledMidWriteLeavesTheOldFileWhole) {
  test::TempDir dir;
  auto target = dir / "doc.pdf";
  // Old and new content differ in both size and letter, 64 KiB of "o" against 64 MiB of "n", so a
  // mixed or short file matches neither.
  std::string old_text(1 << 16, 'o');
  test::write_file(target, old_text);
  for (int round = 0; round < 5; ++round) {
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      std::vector<uint8_t> big(64 << 20, 'n');
      // The child writes until it is killed and never leaves the loop; otherwise it would go on to
      // run the remaining tests a second time.
      for (;;) (void)write_file_atomic(target, big);
    }
    // The waits run from 20 to 80 ms in steps of 15, so that the kill falls at different points of
    // a write.
    usleep(20000 + round * 15000);
    // SIGKILL can't be caught, so the child gets no chance to tidy up. A temporary file may
    // remain, which is why only the target is looked at.
    kill(pid, SIGKILL);
    // Once the child is gone, nothing can replace the target while it is being read.
    waitpid(pid, nullptr, 0);
    auto now = test::read_file(target);
    // The size is compared first, so now[0] is not read from an empty file. Later rounds may start
    // from the new content, so either one is accepted in every round.
    bool is_old = now.size() == old_text.size() && now[0] == 'o';
    bool is_new = now.size() == (64u << 20) && std::all_of(now.begin(), now.end(), [](uint8_t b) { return b == 'n'; });
    EXPECT_TRUE(is_old || is_new) << "size " << now.size();
  }
}

}  // namespace
}  // namespace qv
