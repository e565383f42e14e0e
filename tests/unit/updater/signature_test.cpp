/*
 * Exercises the update signature check from end to end. A fixture runs the minisign executable
 * once per suite to make two key pairs and a binary installer; each test then signs that installer
 * with chosen trusted comments and passes base64 forms of the signature and key to
 * verify_update_signature. message() turns a success into "passes" and a failure into its error
 * text, so a single EXPECT covers both outcomes. Other tests check the signed-version rule, the
 * strict base64 decoder and UTF-8 validation directly. sign() and pubkey() rely on SetUpTestSuite
 * having created dir_ and both key pairs.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "transom/base64.hpp"
#include "transom/utf8.hpp"
#include "brimvale/update/release.hpp"
#include "brimvale/update/signature.hpp"

namespace bu = brimvale::update;
namespace fs = std::filesystem;

// Handed to posix_spawn so that the spawned tool inherits this process's environment.
extern char** environ;

namespace {

// These are the verifier's exact error texts. The tests compare whole messages, so any change in
// wording fails them.
const std::string kVerificationFailed = "The signature verification failed";
const std::string kInvalidEncoding = "Invalid encoding in minisign data";
const std::string kUnsupported = "This signature algorithm is not supported by this implementation";
const std::string kDifferentKey = "The signature was created with a different key than the one provided";

// Starts args[0] by path through posix_spawn, which does no PATH search, with stdin and stdout on
// /dev/null. It waits for the child and returns its exit code, or -1 if the spawn fails or the
// child ends without exiting normally.
int run(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  // The const_cast exists only because posix_spawn takes char*. The strings in args outlive the
  // call, so the pointers stay valid.
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  // posix_spawn needs argv to end with a null pointer.
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  int rc = posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) return -1;
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Reads the whole file in binary mode, so line ends and high bytes come back unchanged.
std::string read_file(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}
void write_file(const fs::path& p, std::string_view data) {
  std::ofstream out(p, std::ios::binary);
  out.write(data.data(), static_cast<std::streamsize>(data.size()));
}
std::string b64(std::string_view s) { return transom::base64_encode(s); }
// Views the string's bytes without copying them. The span is valid only while s is alive, so
// callers pass strings that outlive the call.
std::span<const std::uint8_t> bytes(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// Keys and signatures made by the minisign tool once for the whole suite.
class Signatures : public ::testing::Test {
 protected:
  // mkdtemp replaces the XXXXXX in tmpl in place, so tmpl then holds the path of the directory it
  // created.
  static void SetUpTestSuite() {
    char tmpl[] = "/tmp/brimvale-sig-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    // Makes key pairs a and b: -G generates, -W leaves the secret key without a password, -f
    // overwrites, and -p and -s name the public and secret key files. A signature made with b and
    // checked against a produces the different-key error.
    for (const char* k : {"a", "b"})
      ASSERT_EQ(run({MINISIGN_EXECUTABLE, "-G", "-W", "-f", "-p", (dir_ / (std::string(k) + ".pub")).string(), "-s",
                     (dir_ / (std::string(k) + ".key")).string()}),
                0);
    file_ = "MZ installer bytes\n";
    // Because 7 is odd, i*7+3 taken mod 256 passes through all 256 byte values. The 4096 bytes
    // therefore hold each value 16 times, which makes the installer truly binary.
    for (int i = 0; i < 4096; ++i) file_ += static_cast<char>(i * 7 + 3);
    write_file(dir_ / "installer.exe", file_);
  }
  static void TearDownTestSuite() { fs::remove_all(dir_); }

  // Returns the base64 of the whole .pub file, comment line included, which is the form the
  // verifier takes as its key setting.
  static std::string pubkey(const char* k = "a") { return b64(read_file(dir_ / (std::string(k) + ".pub"))); }

  // The signature file's text for the installer.
  static std::string sign(const std::string& trusted_comment, bool legacy = false, const char* key = "a") {
    // counter_ gives each call its own file, so two signatures made in one test never overwrite
    // each other.
    fs::path sig = dir_ / ("sig-" + std::to_string(counter_++));
    // -S signs, -m names the file to sign, -x the signature output and -t the trusted comment.
    std::vector<std::string> args = {MINISIGN_EXECUTABLE, "-S", "-s", (dir_ / (std::string(key) + ".key")).string(),
                                     "-m", (dir_ / "installer.exe").string(), "-x", sig.string(), "-t",
                                     trusted_comment};
    // Inserts -l right after -S, which makes a legacy signature over the file itself instead of a
    // pre-hashed one.
    if (legacy) args.insert(args.begin() + 2, "-l");
    // EXPECT rather than ASSERT, because an ASSERT cannot stop a function that returns a value.
    EXPECT_EQ(run(args), 0);
    return read_file(sig);
  }

  // The defaults verify the fixture's installer with key a, an offered version of 1.0.3 and no
  // signed version required, so each test changes only the argument it is about.
  static std::expected<void, bu::UpdateError> check(const std::string& sig_text, const std::string& file = file_,
                                                    std::string version = "1.0.3", bool require = false,
                                                    std::optional<std::string> key = std::nullopt) {
    if (!key) key = pubkey();
    // The verifier takes the signature file's text in base64, the same form that ReadsTheOffer
    // puts in offer.signature.
    const std::string sig64 = b64(sig_text);
    return bu::verify_update_signature(bytes(file), bu::SignatureInputs{sig64, *key, version, require});
  }

  static std::string message(const std::expected<void, bu::UpdateError>& r) {
    return r ? "passes" : bu::update_error_message(r.error());
  }

  static inline fs::path dir_;
  static inline std::string file_;
  static inline int counter_ = 0;
};

TEST_F(Signatures, PrehashedAndLegacyPass) {
  std::string prehashed = sign("timestamp:1\tfile:installer.exe\tversion:v1.0.3");
  std::string legacy = sign("timestamp:1\tfile:installer.exe\tversion:v1.0.3", true);
  // Decodes the second line of the signature text. l2 is that line's start, and the length up to
  // the next line feed trims off the rest.
  auto alg = [](const std::string& sig) {
    std::size_t l2 = sig.find('\n') + 1;
    return transom::base64_decode(sig.substr(l2, 100).substr(0, sig.find('\n', l2) - l2)).value();
  };
  // Shows that -l really gave a different algorithm byte, so the two passes below go through
  // different paths.
  EXPECT_EQ(alg(prehashed)[1], 'D');
  EXPECT_EQ(alg(legacy)[1], 'd');
  EXPECT_EQ(message(check(prehashed)), "passes");
  EXPECT_EQ(message(check(legacy)), "passes");
}

TEST_F(Signatures, LineEnds) {
  std::string sig = sign("timestamp:1\tversion:1.0.3");
  std::string crlf;
  for (char c : sig) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  std::string no_final_lf = sig.substr(0, sig.size() - 1);
  std::string three_lines = sig.substr(0, sig.rfind('\n', sig.size() - 2) + 1);
  std::string after_line4 = sig + "anything at all\n";
  EXPECT_EQ(message(check(crlf)), "passes");
  EXPECT_EQ(message(check(no_final_lf)), "passes");
  EXPECT_EQ(message(check(after_line4)), "passes");
  EXPECT_EQ(message(check(three_lines)), kInvalidEncoding);
}

TEST_F(Signatures, Tampering) {
  for (bool legacy : {false, true}) {
    SCOPED_TRACE(legacy ? "legacy" : "prehashed");
    std::string sig = sign("timestamp:1\tversion:1.0.3", legacy);
    std::string flipped_file = file_;
    // Index 100 lies past the 19-byte text header, inside the generated bytes.
    flipped_file[100] ^= 0x01;
    EXPECT_EQ(message(check(sig, flipped_file)), kVerificationFailed);
    std::string flipped_comment = sig;
    // find gives the 't'; the 10 characters of "timestamp:" put index +10 on the '1', which
    // becomes '2'. Only the trusted comment changes, so the global signature over it no longer
    // matches.
    flipped_comment[flipped_comment.find("timestamp:1") + 10] = '2';
    EXPECT_EQ(message(check(flipped_comment)), kVerificationFailed);
    // A signature made with key b is refused for its key, not reported as a failed verification.
    EXPECT_EQ(message(check(sign("timestamp:1\tversion:1.0.3", legacy, "b"))), kDifferentKey);
  }
}

TEST_F(Signatures, SignedVersionWithRealSignatures) {
  struct Case {
    const char* comment;
    const char* offered;
    bool require;
    std::string result;
  } cases[] = {
      {"timestamp:1\tfile:installer.exe\tversion:v1.0.3", "1.0.3", false, "passes"},
      {"timestamp:1\tversion:1.0.3+7", "1.0.3", false,
       "The update was signed for version 1.0.3+7 but the update endpoint announced version 1.0.3. The endpoint "
       "response may have been tampered with to force installing a different release."},
      {"timestamp:1\tversion:", "1.0.3", false,
       "The update was signed for version  but the update endpoint announced version 1.0.3. The endpoint response may "
       "have been tampered with to force installing a different release."},
      {"timestamp:1\tfile:installer.exe", "1.0.3", false, "passes"},
      {"timestamp:1\tfile:installer.exe", "1.0.3", true,
       "The update signature does not specify the version it was signed for, which `requireSignedVersion` requires. "
       "Re-sign and re-publish this release, or disable `requireSignedVersion`."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.comment);
    // In these cases a leading "v" in the signed version still matches "1.0.3", but a build suffix
    // does not. An empty version field is a mismatch against the empty text, which is why the
    // message shows two blanks. A comment with no version field passes unless require is set.
    EXPECT_EQ(message(check(sign(c.comment), file_, c.offered, c.require)), c.result);
  }
}

TEST_F(Signatures, ReadsTheOffer) {
  bu::UpdateOffer offer;
  offer.signature = b64(sign("timestamp:1\tfile:installer.exe"));
  offer.version = "1.0.3";
  offer.install.config.pubkey = pubkey();
  EXPECT_EQ(message(bu::verify_update_signature(bytes(file_), offer)), "passes");
  offer.install.config.require_signed_version = true;
  auto r = bu::verify_update_signature(bytes(file_), offer);
  ASSERT_FALSE(r.has_value());
  // Checks the error kind, so this case does not depend on the message's wording.
  EXPECT_EQ(r.error().kind(), bu::UpdateErrorKind::SignedVersionMissing);
  offer.install.config.pubkey = pubkey("b");
  EXPECT_EQ(message(bu::verify_update_signature(bytes(file_), offer)), kDifferentKey);
}

// A digest taken piece by piece is the one a pre-hashed signature is checked against; a legacy
// signature reads the file itself.
TEST_F(Signatures, DigestTakenAsTheFileArrived) {
  // Feeds text in pieces of `piece` bytes; substr shortens the last piece. The 4115-byte installer
  // split into pieces of 7 gives 587 full pieces and one of 6.
  auto digest_of = [](const std::string& text, std::size_t piece) {
    bu::FileDigester digester;
    for (std::size_t at = 0; at < text.size(); at += piece)
      digester.update(bytes(text.substr(at, piece)));
    return digester.finish();
  };
  const std::string key = pubkey(), prehashed_sig = b64(sign("timestamp:1")), legacy_sig = b64(sign("timestamp:1", true));
  const bu::SignatureInputs prehashed{prehashed_sig, key, "1.0.3", false};
  const bu::SignatureInputs legacy{legacy_sig, key, "1.0.3", false};
  const std::string other = file_ + "!";
  EXPECT_EQ(message(bu::verify_update_signature(bytes(file_), prehashed, digest_of(file_, 7))), "passes");
  // A pre-hashed signature is checked against the digest it is given, not against the bytes, so
  // the digest of another text fails even though the bytes are right.
  EXPECT_EQ(message(bu::verify_update_signature(bytes(file_), prehashed, digest_of(other, 7))), kVerificationFailed);
  // A legacy signature reads the bytes and ignores the digest, so the same wrong digest still
  // passes.
  EXPECT_EQ(message(bu::verify_update_signature(bytes(file_), legacy, digest_of(other, 7))), "passes");
}

TEST(SignedVersion, Rule) {
  using K = bu::UpdateErrorKind;
  struct Case {
    const char* comment;
    const char* offered;
    bool require;
    std::optional<K> error;
  } cases[] = {
      {"version:1.0.3", "1.0.3", false, {}},
      {"version:vv1.0.3", "1.0.3", false, {}},
      {"a\tversion:1.0.3\tversion:9.9.9", "1.0.3", false, {}},  // the first version field counts
      {"version:1.0.3-rc.1", "1.0.3", false, K::SignedVersionMismatch},
      {"version:1.0.3+7", "1.0.3+7", false, {}},
      {"version:latest", "1.0.3", false, K::SignedVersionMismatch},
      {"version:latest", "latest", false, {}},  // neither parses: the texts themselves
      {"version:V1.0.3", "1.0.3", false, K::SignedVersionMismatch},
      {" version:9.9.9", "1.0.3", false, {}},  // a blank before: no version field
      {" version:9.9.9", "1.0.3", true, K::SignedVersionMissing},
      {"Version:9.9.9", "1.0.3", true, K::SignedVersionMissing},
      {"", "1.0.3", true, K::SignedVersionMissing},
      {"\t\tversion:1.0.3", "1.0.3", true, {}},  // empty fields count as fields
  };
  for (const auto& c : cases) {
    auto r = bu::check_signed_version(c.comment, c.offered, c.require);
    // ASSERT stops the case before error() is read from a result that succeeded.
    ASSERT_EQ(r.has_value(), !c.error.has_value()) << c.comment;
    if (c.error) {
      EXPECT_EQ(r.error().kind(), *c.error) << c.comment;
    }
  }
  auto r = bu::check_signed_version("version:latest", "1.0.3", false);
  // The payload holds the signed version text first and the offered one second.
  EXPECT_EQ(r.error().payload(), bu::UpdateError::Payload(bu::VersionPair{"latest", "1.0.3"}));
}

// Rebuilds a key or signature text with other algorithm bytes.
std::string with_algorithm(const std::string& text, int line, const char* alg) {
  // Splits the text at each line feed; the lines keep no terminator.
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t lf = text.find('\n', start);
    lines.push_back(text.substr(start, lf - start));
    start = lf + 1;
  }
  // line counts from 0, so 1 is the second line. Its first two decoded bytes are the algorithm
  // tag; they are overwritten and the line is encoded again.
  auto raw = transom::base64_decode(lines[line]).value();
  raw[0] = static_cast<std::uint8_t>(alg[0]);
  raw[1] = static_cast<std::uint8_t>(alg[1]);
  lines[line] = b64(std::string(raw.begin(), raw.end()));
  std::string out;
  // Every line gets a line feed back, including the last.
  for (const auto& l : lines) out += l + "\n";
  return out;
}

TEST_F(Signatures, AlgorithmBytes) {
  std::string sig = sign("timestamp:1");
  std::string key = read_file(dir_ / "a.pub");
  // A key line tagged "ED" still verifies this signature, while "Ex" on the key or "EE" on the
  // signature is reported as unsupported.
  EXPECT_EQ(message(check(sig, file_, "1.0.3", false, b64(with_algorithm(key, 1, "ED")))), "passes");
  EXPECT_EQ(message(check(sig, file_, "1.0.3", false, b64(with_algorithm(key, 1, "Ex")))), kUnsupported);
  EXPECT_EQ(message(check(with_algorithm(sig, 1, "EE"))), kUnsupported);
  // The algorithm is judged only after all four lines: a bad line 4 wins over it.
  std::string bad = with_algorithm(sig, 1, "EE");
  bad = bad.substr(0, bad.rfind('\n', bad.size() - 2) + 1) + "!!!!\n";
  EXPECT_EQ(message(check(bad)), kInvalidEncoding);
}

TEST_F(Signatures, MalformedTexts) {
  std::string sig = sign("timestamp:1");
  std::string key = read_file(dir_ / "a.pub");
  std::size_t l1 = sig.find('\n') + 1, l2 = sig.find('\n', l1) + 1, l3 = sig.find('\n', l2) + 1;
  struct Case {
    const char* name;
    std::string sig_text;  // decoded signature text
    std::string key_text;  // decoded key text
    std::string result;
  } cases[] = {
      {"empty signature", "", key, kInvalidEncoding},
      {"empty key setting", sig, "", kInvalidEncoding},
      {"one line", sig.substr(0, l1), key, kInvalidEncoding},
      {"line 2 short", sig.substr(0, l1) + "RUQ=\n" + sig.substr(l2), key, kInvalidEncoding},
      {"line 2 not base64", sig.substr(0, l1) + "not base64!\n" + sig.substr(l2), key, kInvalidEncoding},
      {"no trusted comment prefix", sig.substr(0, l2) + "trusted:" + sig.substr(l2 + 16), key, kInvalidEncoding},
      {"line 4 too long", sig.substr(0, l3) + b64(std::string(65, 'x')) + "\n", key, kInvalidEncoding},
      {"key without line feed", sig, "untrusted comment: x", kInvalidEncoding},
      {"key with empty line 2", sig, "untrusted comment: x\n", kInvalidEncoding},
      {"key line 2 of 41 bytes", sig, "c\n" + b64(std::string(41, 'E')) + "\n", kInvalidEncoding},
      {"key without final line feed", sig, key.substr(0, key.size() - 1), "passes"},
      {"key followed by more", sig, key + "more text\n", "passes"},
      {"key with CRLF", sig, "untrusted comment: x\r\n" + key.substr(key.find('\n') + 1, 56) + "\r\n", "passes"},
      {"the key is read before the signature", "", with_algorithm(key, 1, "Ex"), kUnsupported},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // "trusted comment:" is 16 characters, which is why sig.substr(l2 + 16) swaps that prefix for
    // "trusted:". In the CRLF key case, the 56 base64 characters taken decode to 42 bytes (56 / 4
    // * 3). The last case gives an empty signature and a key with a bad tag and gets kUnsupported,
    // which shows the key is read first.
    EXPECT_EQ(message(check(c.sig_text, file_, "1.0.3", false, b64(c.key_text))), c.result);
  }
}

TEST_F(Signatures, OuterLayerFaults) {
  std::string sig = sign("timestamp:1");
  std::string sig64 = b64(sig);
  std::string key64 = pubkey();
  auto run_check = [&](const std::string& s, const std::string& k) {
    return message(bu::verify_update_signature(bytes(file_), bu::SignatureInputs{s, k, "1.0.3", false}));
  };
  // The plain text of the signature file instead of its base64 form: the first blank is out of place.
  EXPECT_EQ(run_check(sig, key64), "Invalid symbol 32, offset 9.");
  // Broken over two lines.
  std::string broken = sig64.substr(0, 60) + "\n" + sig64.substr(60);
  EXPECT_EQ(run_check(broken, key64), "Invalid symbol 10, offset 60.");
  // The fill cut off. (minisign writes the key id without leading zeros, so the key file's length
  // varies: text after the key line is ignored, and makes sure there is fill to cut.)
  std::string key_text = read_file(dir_ / "a.pub");
  while (key_text.size() % 3 == 0) key_text += "#";
  std::string padded = b64(key_text);
  EXPECT_EQ(run_check(sig64, padded), "passes");
  std::string cut = padded;
  while (cut.back() == '=') cut.pop_back();
  EXPECT_EQ(run_check(sig64, cut), "Invalid padding");
  // Decoded bytes that are not UTF-8.
  const std::string not_utf8 = b64("\xff\xfe\n");
  const std::string tail =
      " could not be decoded, please check if it is a valid base64 string. The signature must be the contents of the "
      "`.sig` file built by the Brimvale packager, as a string.";
  // The error repeats the base64 input as given, for the signature setting and the key setting
  // alike.
  EXPECT_EQ(run_check(not_utf8, key64), "The signature " + not_utf8 + tail);
  EXPECT_EQ(run_check(sig64, not_utf8), "The signature " + not_utf8 + tail);
  // The key is checked before the signature.
  EXPECT_EQ(run_check("%%%%", "$$$$"), "Invalid symbol 36, offset 0.");
}

TEST(Base64, StrictDecoder) {
  struct Case {
    const char* text;
    std::optional<std::string> decoded;  // none: the error text below
    std::string error;
  } cases[] = {
      {"", "", ""},
      {"QQ==", "A", ""},
      {"QUI=", "AB", ""},
      {"QUJD", "ABC", ""},
      {"QUJDRA==", "ABCD", ""},
      {"+/+/", "\xfb\xff\xbf", ""},
      {"QUJD\n", {}, "Invalid symbol 10, offset 4."},
      {"QU JD", {}, "Invalid symbol 32, offset 2."},
      {"QU-D", {}, "Invalid symbol 45, offset 2."},
      {"=QUJ", {}, "Invalid symbol 61, offset 0."},
      {"Q===", {}, "Invalid symbol 61, offset 1."},
      {"QQ==QUJD", {}, "Invalid symbol 61, offset 2."},
      {"QUJD====", {}, "Invalid symbol 61, offset 4."},
      {"QUJDR", {}, "Invalid input length: 5"},
      {"Q", {}, "Invalid input length: 1"},
      {"QUJDRA", {}, "Invalid padding"},
      {"QUI", {}, "Invalid padding"},
      {"QQ=", {}, "Invalid padding"},
      {"QUI==", {}, "Invalid padding"},
      {"QQ===", {}, "Invalid padding"},
      {"QR==", {}, "Invalid last symbol 82, offset 1."},
      {"QUJ=", {}, "Invalid last symbol 74, offset 2."},
  };
  // Decoded cases must match exactly; failing ones must match the exact message. In "QR==", Q is
  // 16 and R is 17: 17's low four bits are left over and not zero, so it is rejected where "QQ=="
  // passes. In "QUJ=", J is 9 and leaves its low two bits set.
  for (const auto& c : cases) {
    auto r = transom::base64_decode(c.text);
    if (c.decoded) {
      ASSERT_TRUE(r.has_value()) << c.text << ": " << r.error().message();
      EXPECT_EQ(std::string(r->begin(), r->end()), *c.decoded) << c.text;
    } else {
      ASSERT_FALSE(r.has_value()) << c.text;
      EXPECT_EQ(r.error().message(), c.error) << c.text;
    }
  }
  // Encoding and then decoding must give back the input, including an empty string and non-text
  // bytes.
  for (std::string s : {"", "A", "AB", "ABC", "ABCD", "\xff\x00\x10"}) {
    auto r = transom::base64_decode(transom::base64_encode(s));
    ASSERT_TRUE(r);
    EXPECT_EQ(std::string(r->begin(), r->end()), s);
  }
}

TEST(Utf8, Validation) {
  for (std::string s : {"", "abc", "\xC3\xA9", "\xE2\x82\xAC", "\xF0\x9F\x98\x80", "\xF4\x8F\xBF\xBF"})
    EXPECT_TRUE(transom::is_valid_utf8(s)) << s;
  // The rejected inputs are a lone lead byte, overlong forms, a surrogate, a code point above
  // U+10FFFF, a stray continuation byte and a sequence cut short.
  for (std::string s : {"\xff", "\xC3", "\xC0\xAF", "\xE0\x80\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\x80",
                        "\xF0\x9F\x98"})
    EXPECT_FALSE(transom::is_valid_utf8(s));
}

}  // namespace
