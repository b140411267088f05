/*
 * These tests check how load_builtin_document treats encrypted PDFs. Hand-written encryption
 * dictionaries check which Decryption error each bad or refused setup is reported as. Files
 * encrypted by qpdf, when it is installed, must be refused when they need a user password and must
 * open with the right page count when the password is empty; this includes a file whose startxref
 * is wrong. A shared corpus manifest drives the same two expectations over real files. open_error
 * reduces each open to an error text, and run_program starts external tools without a shell.
 */
#include "engines/builtin/builtin_engine.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/pdf_writer.h"
#include "support/temp_dir.h"

// environ is passed to posix_spawnp, so the spawned tool inherits the test's environment.
extern char** environ;

namespace pdfworker {
namespace {

using testing::PdfWriter;

// The open's error text, or "" with the page count in `pages`.
std::string open_error(const std::string& path, std::uint64_t* pages = nullptr) {
  // The result holds either the error text or the opened document.
  auto result = load_builtin_document(path);
  if (auto* error = std::get_if<std::string>(&result)) return *error;
  // `pages` is written only when the open succeeds.
  if (pages != nullptr) *pages = std::get<std::unique_ptr<BuiltInDocument>>(result)->page_count();
  return "";
}

// This builds a hex string literal of `count` bytes that follow from `seed`. For example, i 0 with
// seed 1 gives 0 + 11 + 5 = 16, which is written as "10".
std::string hex_bytes(int count, int seed) {
  static const char kDigits[] = "0123456789abcdef";
  std::string text = "<";
  for (int i = 0; i < count; ++i) {
    const int value = (i * 37 + seed * 11 + 5) & 0xff;
    text += kDigits[value >> 4];
    text += kDigits[value & 15];
  }
  return text + ">";
}

// A one-page document whose trailer names `encrypt` as its encryption dictionary.
std::string encrypted_pdf(const std::string& encrypt, bool with_id) {
  PdfWriter writer;
  // The page tree's number is reserved first so the catalog and the page can refer to it. Its
  // dictionary is filled in once the page number is known.
  const int tree = writer.reserve();
  const int catalog = writer.add("<< /Type /Catalog /Pages " + std::to_string(tree) + " 0 R >>");
  const int page = testing::add_page(writer, testing::PageSpec{}, tree);
  writer.set(tree, "<< /Type /Pages /Kids [" + std::to_string(page) + " 0 R] /Count 1 >>");
  const int dictionary = writer.add(encrypt);
  std::string trailer =
      "/Root " + std::to_string(catalog) + " 0 R /Encrypt " + std::to_string(dictionary) + " 0 R";
  // Both /ID entries come from seed 1, so they are identical.
  if (with_id) trailer += " /ID [" + hex_bytes(16, 1) + " " + hex_bytes(16, 1) + "]";
  writer.set_trailer(trailer);
  return writer.finish();
}

TEST(BuiltInEncryption, SetupFailuresAreNamedFromTheDictionary) {
  // The 32-byte /O and /U keys fit revisions 2 to 4, while revision 6 uses the 48-byte keys in
  // aes256_keys.
  const std::string o32 = " /O " + hex_bytes(32, 2);
  const std::string u32 = " /U " + hex_bytes(32, 3);
  const std::string rc4 = "/Filter /Standard /V 2 /R 3 /Length 128 /P -4" + o32 + u32;
  const std::string aes256_keys = " /O " + hex_bytes(48, 4) + " /U " + hex_bytes(48, 5);
  struct Case {
    const char* what;
    std::string encrypt;
    bool with_id;
    std::string error;
  };
  // Every expected error is this prefix followed by the error kind and a closing parenthesis.
  const std::string prefix = "PDF 解析失败：Decryption(";
  // The keys are derived from no real password, so even a well-formed dictionary refuses the empty
  // password. The last three rows show that without /ID a revision-3 file reports MissingIDEntry
  // while a revision-6 file reports PasswordProtected.
  const std::vector<Case> cases = {
      {"unknown handler", "<< /Filter /Custom /V 1 /R 2 /P -4" + o32 + u32 + " >>", true,
       prefix + "UnsupportedAlgorithm)"},
      {"version 3", "<< /Filter /Standard /V 3 /R 3 /P -4" + o32 + u32 + " >>", true,
       prefix + "UnsupportedAlgorithm)"},
      {"revision 7", "<< /Filter /Standard /V 2 /R 7 /P -4" + o32 + u32 + " >>", true,
       prefix + "UnsupportedAlgorithm)"},
      {"unknown crypt filter name",
       "<< /Filter /Standard /V 4 /R 4 /P -4" + o32 + u32 +
           " /CF << /Mine << /CFM /V2 >> >> /StmF /Mine /StrF /Mine >>",
       true, prefix + "UnsupportedAlgorithm)"},
      {"unknown crypt method",
       "<< /Filter /Standard /V 4 /R 4 /P -4" + o32 + u32 +
           " /CF << /StdCF << /CFM /Rot13 >> >> /StmF /StdCF /StrF /StdCF >>",
       true, prefix + "UnsupportedAlgorithm)"},
      {"no handler", "<< /V 1 /R 2 /P -4" + o32 + u32 + " >>", true, prefix + "InvalidEncryption)"},
      {"no owner key", "<< /Filter /Standard /V 1 /R 2 /P -4" + u32 + " >>", true,
       prefix + "InvalidEncryption)"},
      {"key length not whole bytes", "<< " + rc4 + " /Length 41 >>", true,
       prefix + "InvalidEncryption)"},
      {"crypt filter named but missing",
       "<< /Filter /Standard /V 4 /R 4 /P -4" + o32 + u32 + " /CF << >> /StmF /StdCF >>", true,
       prefix + "InvalidEncryption)"},
      {"revision 6 without OE and UE", "<< /Filter /Standard /V 5 /R 6 /P -4" + aes256_keys + " >>",
       true, prefix + "InvalidEncryption)"},
      {"empty password refused, no /ID needed by revision 3", "<< " + rc4 + " >>", false,
       prefix + "MissingIDEntry)"},
      {"empty password refused with an /ID", "<< " + rc4 + " >>", true,
       prefix + "PasswordProtected)"},
      {"revision 6 refused without /ID",
       "<< /Filter /Standard /V 5 /R 6 /P -4" + aes256_keys + " /OE " + hex_bytes(32, 6) + " /UE " +
           hex_bytes(32, 7) + " /CF << /StdCF << /CFM /AESV3 >> >> /StmF /StdCF " +
           "/StrF /StdCF >>",
       false, prefix + "PasswordProtected)"},
  };
  // One folder serves all cases, and each case overwrites encrypted.pdf.
  testing::TempDir dir;
  for (const Case& c : cases) {
    const std::string path = dir.write_file("encrypted.pdf", encrypted_pdf(c.encrypt, c.with_id));
    EXPECT_EQ(open_error(path), c.error) << c.what;
  }
}

// Runs a program (no shell) and gives its exit status, or -1 when it could not run.
int run_program(const std::vector<std::string>& arguments) {
  std::vector<char*> argv;
  // argv points into `arguments`, which outlives the spawn. The const_cast is needed only because
  // posix_spawnp takes char*.
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  // Its output is of no interest to the test log.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Descriptors 1 and 2 are reopened on /dev/null in the child only.
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid;
  // posix_spawnp searches PATH for argv[0] and returns a nonzero error number when the spawn
  // fails.
  const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return -1;
  int status = 0;
  // waitpid is retried when a signal interrupts it, and any other failure gives -1.
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  // A child ended by a signal also counts as -1.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

bool have_qpdf() { return run_program({"qpdf", "--version"}) == 0; }

// The file with the number after its last "startxref" made wrong, so that the object table has
// to be rebuilt; "" when there is no such number.
std::string with_wrong_startxref(const std::string& bytes) {
  // rfind takes the last startxref, which is the one a reader follows.
  const std::size_t keyword = bytes.rfind("startxref");
  if (keyword == std::string::npos) return "";
  const std::size_t digits = bytes.find_first_of("0123456789", keyword);
  if (digits == std::string::npos) return "";
  const std::size_t end = bytes.find_first_not_of("0123456789", digits);
  // The number is raised by 17, so the offset no longer points at the table. For example,
  // "startxref\n1234" becomes "startxref\n1251".
  const long long offset = std::stoll(bytes.substr(digits, end - digits));
  return bytes.substr(0, digits) + std::to_string(offset + 17) + bytes.substr(end);
}

TEST(BuiltInEncryption, FilesEncryptedByQpdf) {
  if (!have_qpdf()) GTEST_SKIP() << "qpdf is not installed";
  testing::TempDir dir;
  const std::string plain = dir.write_file("plain.pdf", testing::simple_pdf(2, 200, 300));
  struct Case {
    const char* what;
    std::vector<std::string> encrypt;  // arguments after --encrypt
    std::string error;
    // Files made afresh for this row: qpdf draws new salts and keys for each.
    int files = 1;
    bool wrong_startxref = false;
  };
  // Rows with a user password expect PasswordProtected. Rows with an empty user password must open
  // with the 2 pages of plain.pdf.
  const std::vector<Case> cases = {
      {"RC4 128 with a user password",
       {"secret", "owner", "128", "--use-aes=n"},
       "PDF 解析失败：Decryption(PasswordProtected)"},
      {"AES 128 with a user password",
       {"secret", "owner", "128", "--use-aes=y"},
       "PDF 解析失败：Decryption(PasswordProtected)"},
      {"AES 256 with a user password",
       {"secret", "owner", "256"},
       "PDF 解析失败：Decryption(PasswordProtected)"},
      {"RC4 128 with an empty user password", {"", "owner", "128", "--use-aes=n"}, ""},
      {"AES 256 with an empty user password", {"", "owner", "256"}, ""},
      // Once repaired, MuPDF holds the encryption dictionary decrypted with the file's own key;
      // for about one key in six that shortens a string the checks look at.
      {"AES 256 with an empty user password, startxref wrong", {"", "owner", "256"}, "", 40, true},
  };
  for (const Case& c : cases) {
    for (int file = 0; file < c.files; ++file) {
      // Each failure is tagged with its row and file index, because the damaged-startxref row
      // repeats 40 times.
      SCOPED_TRACE(std::string(c.what) + ", file " + std::to_string(file));
      std::string out = dir.file("encrypted.pdf");
      // --allow-weak-crypto lets qpdf write the RC4 rows.
      std::vector<std::string> command = {"qpdf", "--allow-weak-crypto", "--encrypt"};
      command.insert(command.end(), c.encrypt.begin(), c.encrypt.end());
      // The "--" ends the --encrypt options before the input and output paths.
      command.insert(command.end(), {"--", plain, out});
      ASSERT_EQ(run_program(command), 0);
      if (c.wrong_startxref) {
        const std::string damaged = with_wrong_startxref(testing::read_file(out));
        ASSERT_NE(damaged, "");
        // From here `out` names the damaged copy.
        out = dir.write_file("damaged.pdf", damaged);
      }
      std::uint64_t pages = 0;
      EXPECT_EQ(open_error(out, &pages), c.error);
      if (c.error.empty()) {
        EXPECT_EQ(pages, 2u);
      }
    }
  }
}

TEST(BuiltInEncryption, QpdfFileWithoutIdNeedsIt) {
  if (!have_qpdf()) GTEST_SKIP() << "qpdf is not installed";
  testing::TempDir dir;
  const std::string plain = dir.write_file("plain.pdf", testing::simple_pdf(1, 200, 300));
  const std::string out = dir.file("encrypted.pdf");
  // The file uses RC4 128 with an empty user password, so it first opens without error.
  ASSERT_EQ(run_program({"qpdf", "--object-streams=disable", "--allow-weak-crypto", "--encrypt", "",
                         "owner", "128", "--use-aes=n", "--", plain, out}),
            0);
  ASSERT_EQ(open_error(out), "");
  // Renaming the trailer's /ID (same length, offsets intact) leaves the key underivable.
  std::string bytes = testing::read_file(out);
  // Byte id + 2 is the 'D', so the key becomes /IX and the trailer no longer has an /ID.
  const std::size_t id = bytes.rfind("/ID");
  ASSERT_NE(id, std::string::npos);
  bytes[id + 2] = 'X';
  EXPECT_EQ(open_error(dir.write_file("no_id.pdf", bytes)),
            "PDF 解析失败：Decryption(MissingIDEntry)");
}

// Rows of the shared corpus manifest: file name and the columns by header name.
std::vector<std::vector<std::string>> manifest_rows(const std::string& path,
                                                    std::vector<std::string>* header) {
  // A missing file yields no rows, which makes the test below skip.
  std::ifstream in(path);
  std::vector<std::vector<std::string>> rows;
  std::string line;
  bool first = true;
  while (std::getline(in, line)) {
    std::vector<std::string> fields;
    std::stringstream stream(line);
    std::string field;
    while (std::getline(stream, field, '\t')) fields.push_back(field);
    if (first) {
      *header = fields;
      first = false;
    } else {
      rows.push_back(fields);
    }
  }
  return rows;
}

TEST(BuiltInEncryption, CorpusFilesNeedingAUserPasswordAreRefused) {
  const std::string folder = std::string(PDF_WORKER_SHARED_DIR) + "/corpus/pdf";
  std::vector<std::string> header;
  const auto rows = manifest_rows(folder + "/MANIFEST.tsv", &header);
  if (rows.empty()) GTEST_SKIP() << "no corpus manifest at " << folder;
  // A missing column records a failure and falls back to column 0.
  auto column = [&](const char* name) {
    for (std::size_t i = 0; i < header.size(); ++i) {
      if (header[i] == name) return i;
    }
    ADD_FAILURE() << "manifest has no column " << name;
    return std::size_t{0};
  };
  const std::size_t file = column("file"), encrypted = column("encrypted"),
                    notes = column("tool_notes"), pages = column("mutool_pages");
  int checked = 0;
  for (const auto& row : rows) {
    // Rows shorter than the columns used are skipped, not read out of range.
    if (row.size() <= std::max({file, encrypted, notes, pages})) continue;
    const std::string path = folder + "/" + row[file];
    // Files that mutool could not count without a password must be refused as PasswordProtected.
    if (row[notes].find("without password: mutool_pages=fail") != std::string::npos) {
      EXPECT_EQ(open_error(path), "PDF 解析失败：Decryption(PasswordProtected)") << row[file];
      ++checked;
    } else if (row[encrypted] != "no" && row[encrypted].find("+userpw") == std::string::npos &&
               row[pages] != "fail") {
      std::uint64_t count = 0;
      EXPECT_EQ(open_error(path, &count), "") << row[file];
      EXPECT_EQ(std::to_string(count), row[pages]) << row[file];
      ++checked;
    }
  }
  // At least one row must have been checked, so a manifest with no matching rows fails instead of
  // passing empty.
  EXPECT_GT(checked, 0) << "no encrypted corpus file was found";
}

}  // namespace
}  // namespace pdfworker
