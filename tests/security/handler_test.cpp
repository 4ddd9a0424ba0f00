// The standard security handler: the revision-6 state we write, the owner
// password test of every revision, SASLprep, permission values and file
// identifiers, checked against files qpdf encrypts and against qpdf reading ours.

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <qpdf/QPDF.hh>

#include "pdf/model/helpers.h"
#include "pdf/model/model_io.h"
#include "pdf/model/security_handler.h"
#include "pdf/model/file_id.h"
#include "pdf/security/security_info.h"
#include "support/pdf_fixture.h"
#include "support/test_support.h"

namespace qv {
namespace {

using model::ObjectModel;

// The two pages are counted again when qpdf reads the file written in the R6State test.
std::vector<uint8_t> plain_pdf() { return test::pdf_with_text_pages(2); }

// The plain document encrypted by qpdf with the given arguments.
std::vector<uint8_t> qpdf_encrypted(const std::string& arguments) {
  // The arguments go into a shell command as they are, so callers must quote passwords that hold
  // spaces. The weak-crypto flag is there for the RC4 cases. The bytes are read before the
  // directory goes away with this function.
  test::TempDir dir;
  test::write_file(dir / "in.pdf", plain_pdf());
  auto r = test::run_command("qpdf --allow-weak-crypto --encrypt " + arguments + " -- '" + (dir / "in.pdf").string() +
                             "' '" + (dir / "out.pdf").string() + "' 2>&1");
  EXPECT_EQ(r.status, 0) << r.output;
  return test::read_file(dir / "out.pdf");
}

// A failed load is recorded and gives an empty model, since a function that returns a value cannot
// use a fatal assertion. Callers therefore assert that security is set before they look into it.
ObjectModel load(const std::vector<uint8_t>& bytes, const std::optional<std::string>& password) {
  auto model = model::load_object_model(bytes, password);
  EXPECT_TRUE(model) << (model ? "" : model.error().message);
  return model ? std::move(*model) : ObjectModel();
}

TEST(OwnerPassword, EveryRevisionAgainstQpdf) {
  struct Case {
    const char* args;
    int revision;
  };
  // qpdf takes the user password, the owner password and the key length in that order; the length
  // and the flags after it decide the revision. The "ö" makes the encoding matter: it is one byte
  // in PDFDocEncoding, which revision 4 uses, and two in the UTF-8 of revision 6.
  const Case cases[] = {
      {"'us er' 'öwner' 40", 2},
      {"'us er' 'öwner' 128 --use-aes=n", 3},
      {"'us er' 'öwner' 128 --use-aes=y", 4},
      {"'us er' 'öwner' 256 --force-R5", 5},
      {"'us er' 'öwner' 256", 6},
  };
  for (const Case& c : cases) {
    auto bytes = qpdf_encrypted(c.args);
    // Opened with the user password, so the owner password has to be proved from the encryption
    // dictionary and the trailer, not from how the file was opened.
    ObjectModel m = load(bytes, "us er");
    ASSERT_TRUE(m.security) << c.args;
    EXPECT_EQ(m.security->r, c.revision);
    EXPECT_TRUE(model::is_owner_password(*m.security, m.trailer, "öwner")) << c.args;
    EXPECT_FALSE(model::is_owner_password(*m.security, m.trailer, "us er")) << c.args;
    EXPECT_FALSE(model::is_owner_password(*m.security, m.trailer, "")) << c.args;
    EXPECT_TRUE(model::is_user_password(*m.security, m.trailer, "us er")) << c.args;
    EXPECT_FALSE(model::is_user_password(*m.security, m.trailer, "öwner x")) << c.args;
  }
}

TEST(OwnerPassword, RealFiles) {
  struct Case {
    const char* file;
    const char* user;
    const char* owner;
  };
  const Case cases[] = {{"Fpdf_SetProtection.pdf", "123", "abc"},
                        {"libreoffice-writer-password.pdf", "openpassword", "permissionpassword"}};
  for (const Case& c : cases) {
    auto bytes = test::read_file(test::real_fixture(c.file));
    // Files from other writers, again opened as user; the user password must not pass for the
    // owner's.
    ObjectModel m = load(bytes, c.user);
    ASSERT_TRUE(m.security);
    EXPECT_TRUE(model::is_owner_password(*m.security, m.trailer, c.owner)) << c.file;
    EXPECT_FALSE(model::is_owner_password(*m.security, m.trailer, c.user)) << c.file;
  }
}

TEST(PermissionsForPassword, OwnerUserAndEmpty) {
  auto restricted = qpdf_encrypted("user owner 256 --print=none --modify=annotate");
  auto as_user = permissions_for_password(restricted, "user");
  ASSERT_TRUE(as_user);
  // Printing is forbidden by the arguments, while copying is not mentioned and so stays allowed.
  EXPECT_FALSE(as_user->print);
  EXPECT_TRUE(as_user->copy);
  // A default EffectivePermissions grants everything, which is what the owner gets whatever /P
  // says.
  EXPECT_EQ(permissions_for_password(restricted, "owner"), EffectivePermissions{});
  auto wrong = permissions_for_password(restricted, "nobody");
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().code, "PDF_REWRITE_FAILED");
  // A file without encryption restricts nothing, and no password is needed to find that out.
  EXPECT_EQ(permissions_for_password(plain_pdf(), std::nullopt), EffectivePermissions{});

  // An empty owner password grants everything to anyone, P notwithstanding.
  auto empty_owner = qpdf_encrypted("'' '' 128 --use-aes=y --print=none --modify=none --extract=n");
  EXPECT_EQ(permissions_for_password(empty_owner, std::nullopt), EffectivePermissions{});
}

TEST(PermissionBits, ValuesAndReading) {
  struct Case {
    bool print, copy, edit;
    int32_t p;
  };
  // Counting bits from 1, -4 has all but the lowest two set. Without print, bits 3 and 12 are
  // cleared (4 + 2048), without copy bit 5 (16), and without edit bits 4, 6, 9 and 11 (8 + 32 +
  // 256 + 1024 = 1320). So copy alone is -4 - 2052 - 1320 = -3376.
  const Case cases[] = {{true, true, true, -4},      {true, true, false, -1324},  {true, false, true, -20},
                        {true, false, false, -1340}, {false, true, true, -2056},  {false, true, false, -3376},
                        {false, false, true, -2072}, {false, false, false, -3392}};
  for (const Case& c : cases) {
    EXPECT_EQ(model::permission_value(c.print, c.copy, c.edit), c.p);
    EXPECT_EQ(permissions_from_p(c.p), (EffectivePermissions{c.print, c.copy, c.edit}));
  }
  // Editing needs bits 4 and 6 together.
  EXPECT_FALSE(permissions_from_p(-4 & ~0x20).edit);
  // 0x20 is bit 6 alone; the printing bits 3 and 12 are untouched.
  EXPECT_TRUE(permissions_from_p(-4 & ~0x20).print);
}

TEST(SecurityMethod, FromRevision) {
  // The label follows the key length and not the cipher, so 3 and 4 share one although revision 4
  // can use AES. Revisions above 6 get the newest label, and a negative one gets none.
  EXPECT_EQ(security_method(2), "40bit");
  EXPECT_EQ(security_method(3), "128bit");
  EXPECT_EQ(security_method(4), "128bit");
  EXPECT_EQ(security_method(5), "aes256");
  EXPECT_EQ(security_method(6), "aes256");
  EXPECT_EQ(security_method(7), "aes256");
  EXPECT_EQ(security_method(-1), std::nullopt);
}

TEST(Saslprep, PreparesAndRefuses) {
  EXPECT_EQ(model::saslprep_password("I\xC2\xAD"
                                     "X"),
            "IX");                                            // soft hyphen mapped to nothing
  EXPECT_EQ(model::saslprep_password("\xE2\x85\xA8"), "IX");  // U+2168 by NFKC
  // The literal is split because a hex escape runs on over every hex digit that follows: "\xA0b"
  // in one piece would be read as a single character.
  EXPECT_EQ(model::saslprep_password("a\xC2\xA0"
                                     "b"),
            "a b");                                 // non-ASCII space to space
  EXPECT_FALSE(model::saslprep_password("a\x07"));  // a control character
  EXPECT_FALSE(model::saslprep_password("\xFF"));   // not UTF-8
  EXPECT_EQ(model::saslprep_password(std::string(200, 'x'))->size(), 127u);
}

// What is typed and the bytes each revision takes. SASLprep maps fullwidth
// forms and non-ASCII spaces, drops soft hyphens, composes NFD; the 127-byte
// cut comes after it, where a character begins.
TEST(PasswordPreparation, TypedTextBecomesTheHandlersBytes) {
  // "ä" takes two bytes composed and three as "a" with a combining mark, so the strings hold 128,
  // 126 and 192 bytes. A cut at 127 would split the 64th "ä"; the prepared form drops that
  // character whole and ends at 126 bytes.
  std::string a_umlaut_64, a_umlaut_63, a_umlaut_nfd_64;
  for (int i = 0; i < 64; ++i) {
    a_umlaut_64 += "\xC3\xA4";
    a_umlaut_nfd_64 += "a\xCC\x88";
    if (i < 63) a_umlaut_63 += "\xC3\xA4";
  }
  struct Case {
    std::string typed, r6;
  };
  const Case cases[] = {
      {"\xEF\xBD\x90\xEF\xBD\x81\xEF\xBD\x93\xEF\xBD\x93", "pass"},              // fullwidth
      {"pa\xC2\xA0ss", "pa ss"},                                                   // no-break space
      {"pa\xC2\xADss", "pass"},                                                    // soft hyphen
      {"pa\xCC\x88ssw" "o\xCC\x88rd", "p\xC3\xA4ssw\xC3\xB6rd"},                  // NFD
      {a_umlaut_64, a_umlaut_63},                                                  // 128 bytes
      {a_umlaut_nfd_64, a_umlaut_63},                                              // 192 bytes as typed
      {std::string(200, 'x'), std::string(127, 'x')},
  };
  for (const Case& c : cases) {
    auto prepared = model::prepare_password(c.typed, 6);
    ASSERT_TRUE(prepared) << c.typed << ": " << prepared.error();
    EXPECT_EQ(*prepared, c.r6) << c.typed;
    // Prepared bytes prepare to themselves, and come first among the forms
    // tried for them.
    EXPECT_EQ(model::prepare_password(*prepared, 6), *prepared);
    EXPECT_EQ(model::password_forms(*prepared, 6).front(), *prepared);
    // Opening tries the prepared form, then the text as typed (cut at 127
    // bytes), which another writer may have used.
    const auto forms = model::password_forms(c.typed, 6);
    EXPECT_EQ(forms.front(), c.r6);
    // The typed form is cut at byte 127 even inside a character, unlike the prepared one. For 200
    // times "x" the two are the same 127 bytes.
    EXPECT_EQ(forms.back(), c.typed.substr(0, 127));
  }
  // Revisions 2 to 4: PDFDocEncoding, 32 bytes at most.
  EXPECT_EQ(model::prepare_password("\xC3\xA4\xE2\x82\xAC", 4), "\xE4\xA0");  // ä €
  EXPECT_EQ(model::prepare_password(std::string(40, 'y'), 3), std::string(32, 'y'));
  // Where the encoding changes the bytes, the typed UTF-8 is tried as a second form for the older
  // revisions too.
  EXPECT_EQ(model::password_forms("\xC3\xA4\xE2\x82\xAC", 4),
            (std::vector<std::string>{"\xE4\xA0", "\xC3\xA4\xE2\x82\xAC"}));
  // Without a known revision there is nothing to prepare for, and the text is tried as it stands.
  EXPECT_EQ(model::password_forms("plain", std::nullopt), std::vector<std::string>{"plain"});
}

// A password the profile refuses is refused with a sentence that names the
// character at fault.
TEST(PasswordPreparation, RefusalsNameTheCharacter) {
  struct Case {
    std::string typed;
    // Pieces of text that must each occur somewhere in the message, which is not compared as a
    // whole.
    std::vector<std::string> named;
  };
  // The Hebrew cases come from the SASLprep rule on direction: a password with a right-to-left
  // letter may hold no left-to-right letter and must begin and end with a right-to-left one. In
  // the last case both characters map to nothing, so the password would be empty, and the message
  // names the first of them.
  const Case cases[] = {
      {"ab\x07", {"U+0007", "control character"}},
      {"x\xCD\xB8y", {"U+0378", "assigns no character"}},                           // unassigned
      {"\xEE\x80\x80pw", {"U+E000", "private-use"}},                                 // private use
      {"pw\xE2\x80\x8E", {"U+200E"}},                                                // left-to-right mark
      {"\xD7\x90\xD7\x91" "ab", {"U+05D0 \xE2\x80\x9C\xD7\x90\xE2\x80\x9D", "U+0061 \xE2\x80\x9C" "a"}},  // mixed
      {"\xD7\x90\xD7\x91" "1", {"end with one", "U+0031"}},                          // ends with a digit
      {"1\xD7\x90\xD7\x91", {"begin with one", "U+0031"}},
      {"\xC2\xAD\xCD\x8F", {"U+00AD"}},                                            // nothing left
  };
  for (const Case& c : cases) {
    auto prepared = model::prepare_password(c.typed, 6);
    ASSERT_FALSE(prepared) << c.typed;
    for (const std::string& name : c.named) {
      EXPECT_NE(prepared.error().find(name), std::string::npos) << prepared.error();
    }
    EXPECT_EQ(prepared.error().back(), '.') << prepared.error();
  }
  // Opening is a query: a code point Unicode may assign later is let through.
  EXPECT_EQ(model::password_forms("x\xCD\xB8y", 6).front(), "x\xCD\xB8y");
}

TEST(R6State, QpdfAndPopplerReadWhatWeWrite) {
  ObjectModel m = load(plain_pdf(), std::nullopt);
  // An encrypted file needs an /ID in its trailer, and the model has to hold one before it is
  // written.
  ensure_file_id(m);
  auto key = model::system_random_bytes(32);
  ASSERT_TRUE(key);
  // Kept for later: qpdf must recover this very key with either password, and /Perms is decrypted
  // with it below.
  const std::string file_key = *key;
  // Print and edit without copy gives -4 - 16 = -20, the value qpdf reports further down.
  auto state = model::build_r6_security_state("user pw", "öwner", model::permission_value(true, false, true), *key);
  ASSERT_TRUE(state) << state.error();
  // Copied, not moved, because the tests below still compare against the state.
  m.security = *state;
  auto bytes = model::write_object_model(m);
  ASSERT_TRUE(bytes);

  for (const char* password : {"user pw", "öwner"}) {
    QPDF q;
    q.processMemoryFile("r6", reinterpret_cast<const char*>(bytes->data()), bytes->size(), password);
    int r = 0, p = 0, v = 0;
    QPDF::encryption_method_e stream, string, file;
    ASSERT_TRUE(q.isEncrypted(r, p, v, stream, string, file));
    EXPECT_EQ(r, 6);
    EXPECT_EQ(v, 5);
    EXPECT_EQ(p, -20);
    EXPECT_EQ(stream, QPDF::e_aesv3);
    // Both passwords open the file, but only the owner's may be reported as such; the file key
    // they lead to is the same.
    EXPECT_EQ(q.ownerPasswordMatched(), std::string(password) == "öwner");
    EXPECT_EQ(q.getEncryptionKey(), file_key);
    EXPECT_EQ(q.getAllPages().size(), 2u);
  }
  // Reading back through our loader: the same state, the same text.
  ObjectModel back = load(*bytes, "user pw");
  ASSERT_TRUE(back.security);
  EXPECT_EQ(back.security->perms, state->perms);
  // /Perms decrypts to P, four 0xFF, "T", "adb".
  unsigned char plain[32];
  // The buffer is larger than the 16 bytes of /Perms because OpenSSL may ask for up to one block
  // more than the input when decrypting.
  int n = 0;
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  EVP_DecryptInit_ex(ctx, EVP_aes_256_ecb(), nullptr, reinterpret_cast<const unsigned char*>(file_key.data()), nullptr);
  // /Perms is a single block without padding. With padding left on, the update call would hold
  // that block back and nothing would be written to plain.
  EVP_CIPHER_CTX_set_padding(ctx, 0);
  EVP_DecryptUpdate(ctx, plain, &n, reinterpret_cast<const unsigned char*>(state->perms.data()), 16);
  EVP_CIPHER_CTX_free(ctx);
  // -20 in little-endian order is EC FF FF FF. The length is given as 12 because the last four
  // bytes of the block are not fixed by the format.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(plain), 12), std::string("\xEC\xFF\xFF\xFF\xFF\xFF\xFF\xFFTadb", 12));
  EXPECT_TRUE(model::is_owner_password(*back.security, back.trailer, "öwner"));

  // The dictionary's entries in the order written.
  std::vector<std::string> keys;
  for (const auto& [k, value] : state->encrypt_dictionary) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"Filter", "V", "R", "Length", "EncryptMetadata", "O", "U", "P", "CF",
                                            "StmF", "StrF", "OE", "UE", "Perms"}));
  // /O and /U each hold a 32-byte hash and two 8-byte salts, 48 in all; /OE and /UE each hold the
  // 32-byte file key, encrypted.
  EXPECT_EQ(state->o.size(), 48u);
  EXPECT_EQ(state->u.size(), 48u);
  EXPECT_EQ(state->oe.size(), 32u);
  EXPECT_EQ(state->ue.size(), 32u);

  test::TempDir dir;
  test::write_file(dir / "r6.pdf", *bytes);
  auto info = test::run_command("pdfinfo -upw 'user pw' '" + (dir / "r6.pdf").string() + "' 2>&1");
  EXPECT_NE(info.output.find("AES-256"), std::string::npos) << info.output;
  // Only the exit status counts here, so the output is thrown away.
  EXPECT_EQ(
      test::run_command("qpdf --check --password='user pw' '" + (dir / "r6.pdf").string() + "' >/dev/null 2>&1").status,
      0);
}

TEST(FileId, KeptOrMadeAnew) {
  auto id_of = [](const ObjectModel& m) { return m.trailer.get("ID"); };
  auto str = [](std::string s) { return model::Object::string(std::move(s)); };
  ObjectModel m;
  ensure_file_id(m);
  const model::Array* made = id_of(m)->as_array();
  ASSERT_TRUE(made);
  ASSERT_EQ(made->items.size(), 2u);
  EXPECT_EQ(made->items[0].as_string()->bytes.size(), 16u);
  // A newly made identifier has two equal halves, as a file that has not been changed since it was
  // created.
  EXPECT_EQ(made->items[0], made->items[1]);
  EXPECT_EQ(made->items[0].as_string()->form, model::StringForm::hex);
  // A copy of the value: a pointer into the trailer would later be compared with itself and could
  // not show a change.
  const model::Object first = *id_of(m);
  ensure_file_id(m);
  EXPECT_EQ(*id_of(m), first);

  ObjectModel two;
  // A complete pair is kept as it is, even though its strings are not 16 bytes long.
  two.trailer.set("ID", model::Object(model::Array{{str("a"), str("b")}}));
  ensure_file_id(two);
  EXPECT_EQ(id_of(two)->as_array()->items[1].as_string()->bytes, "b");
  // Only one string, an empty second string and a second item that is no string: each makes the
  // whole pair be replaced, seen by the first item growing from the one byte of "a" to 16.
  for (model::Array replaced : {model::Array{{str("a")}}, model::Array{{str("a"), str("")}},
                                model::Array{{str("a"), model::Object::integer(1)}}}) {
    ObjectModel other;
    other.trailer.set("ID", model::Object(replaced));
    ensure_file_id(other);
    EXPECT_EQ(id_of(other)->as_array()->items[0].as_string()->bytes.size(), 16u);
  }
}

}  // namespace
}  // namespace qv
