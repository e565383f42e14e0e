// Speed of the update client's rules.
//   BM_SignatureCheck/prehashed  verify_update_signature on 100 MB ("ED": one BLAKE2b-512 pass)
//   BM_LibsodiumBaseline         libsodium's BLAKE2b-512 of the same bytes plus one Ed25519 check
//   BM_SignatureCheck/legacy     the same file signed in the legacy mode ("Ed": Ed25519 over it all)
//   BM_ReadAndChooseRelease      read_release_body + select_release on a 10 KB description
// After the runs it prints the signature check's speed relative to the baseline (aim: >= 0.9x).
#include <benchmark/benchmark.h>
#include <sodium.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "transom/base64.hpp"
#include "brimvale/update/release.hpp"
#include "brimvale/update/signature.hpp"

namespace bu = brimvale::update;

namespace {

// 100 MiB is 104,857,600 bytes, and every signature benchmark reports this many bytes per
// iteration.
constexpr std::size_t kFileSize = 100u * 1024 * 1024;

// Inputs built once: the random file, the raw Ed25519 public key, the signature over the file's
// digest for the baseline, the digest itself, and the base64 of the whole minisign key text and of
// both signature texts.
struct Vectors {
  std::vector<std::uint8_t> file;
  std::array<std::uint8_t, crypto_sign_PUBLICKEYBYTES> pk{};
  std::array<std::uint8_t, 64> digest_signature{};
  std::array<std::uint8_t, 64> digest{};
  std::string pubkey64;
  std::string prehashed64;
  std::string legacy64;
};

// Copies raw bytes into a string so key and signature bytes can be joined with text and
// base64-encoded.
std::string as_text(const std::uint8_t* p, std::size_t n) { return std::string(reinterpret_cast<const char*>(p), n); }

// A minisign key and signatures over the file, made with libsodium.
const Vectors& vectors() {
  // Built on the first call only, because a function-local static is initialised once even when
  // several threads call at once.
  static const Vectors v = [] {
    if (sodium_init() < 0) std::abort();
    Vectors v;
    v.file.resize(kFileSize);
    randombytes_buf(v.file.data(), v.file.size());
    std::array<std::uint8_t, crypto_sign_SECRETKEYBYTES> sk{};
    crypto_sign_keypair(v.pk.data(), sk.data());
    std::array<std::uint8_t, 8> key_id{};
    randombytes_buf(key_id.data(), key_id.size());

    // Follows minisign's key layout: two algorithm bytes, the 8-byte key id and the 32-byte public
    // key, 42 bytes in all. These are base64-encoded under an untrusted comment, and the whole
    // text is then base64-encoded again.
    std::string key_line = "Ed" + as_text(key_id.data(), 8) + as_text(v.pk.data(), 32);
    v.pubkey64 = transom::base64_encode("untrusted comment: minisign public key\n" + transom::base64_encode(key_line) + "\n");

    crypto_generichash(v.digest.data(), v.digest.size(), v.file.data(), v.file.size(), nullptr, 0);
    const std::string trusted = "timestamp:1700000000\tfile:Brimvale_1.0.3_x64-setup.exe\tversion:1.0.3";
    // The prehashed mode signs the 64-byte BLAKE2b-512 digest, and the legacy mode signs the whole
    // file. Only the prehashed signature is kept for the baseline.
    auto make = [&](bool prehashed) {
      std::array<std::uint8_t, 64> sig{};
      if (prehashed) crypto_sign_detached(sig.data(), nullptr, v.digest.data(), v.digest.size(), sk.data());
      else crypto_sign_detached(sig.data(), nullptr, v.file.data(), v.file.size(), sk.data());
      if (prehashed) v.digest_signature = sig;
      // The global signature covers the file signature's 64 bytes followed by the trusted comment
      // text.
      std::string global_message = as_text(sig.data(), 64) + trusted;
      std::array<std::uint8_t, 64> global{};
      crypto_sign_detached(global.data(), nullptr, reinterpret_cast<const std::uint8_t*>(global_message.data()),
                           global_message.size(), sk.data());
      // "ED" marks a signature over the digest and "Ed" one over the file. The key id and the
      // signature follow, 74 bytes in all.
      std::string line2 = std::string(prehashed ? "ED" : "Ed") + as_text(key_id.data(), 8) + as_text(sig.data(), 64);
      std::string text = "untrusted comment: signature from minisign secret key\n" + transom::base64_encode(line2) +
                         "\ntrusted comment: " + trusted + "\n" + transom::base64_encode(as_text(global.data(), 64)) + "\n";
      return transom::base64_encode(text);
    };
    v.prehashed64 = make(true);
    v.legacy64 = make(false);
    return v;
  }();
  return v;
}

void BM_SignatureCheck(benchmark::State& state, bool prehashed) {
  const Vectors& v = vectors();
  bu::SignatureInputs in{prehashed ? v.prehashed64 : v.legacy64, v.pubkey64, "1.0.3", false};
  for (auto _ : state) {
    auto r = bu::verify_update_signature(v.file, in);
    // A failed check stops the benchmark with the client's error text instead of timing failures.
    if (!r) {
      state.SkipWithError(bu::update_error_message(r.error()).c_str());
      break;
    }
    benchmark::DoNotOptimize(r);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * v.file.size()));
}
BENCHMARK_CAPTURE(BM_SignatureCheck, prehashed, true)->Unit(benchmark::kMillisecond)->Repetitions(5);

// One BLAKE2b-512 pass over the file and one Ed25519 check of the digest signature, with no
// minisign text to decode.
void BM_LibsodiumBaseline(benchmark::State& state) {
  const Vectors& v = vectors();
  for (auto _ : state) {
    std::array<std::uint8_t, 64> digest;
    crypto_generichash(digest.data(), digest.size(), v.file.data(), v.file.size(), nullptr, 0);
    int rc = crypto_sign_verify_detached(v.digest_signature.data(), digest.data(), digest.size(), v.pk.data());
    if (rc != 0) {
      state.SkipWithError("baseline verification failed");
      break;
    }
    benchmark::DoNotOptimize(rc);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * v.file.size()));
}
BENCHMARK(BM_LibsodiumBaseline)->Unit(benchmark::kMillisecond)->Repetitions(5);

// This runs only three repetitions, and the ratio printed at the end does not use it.
BENCHMARK_CAPTURE(BM_SignatureCheck, legacy, false)->Unit(benchmark::kMillisecond)->Repetitions(3);

// A description of about 10 KB: long notes and many platform entries, this platform's last.
std::string release_body() {
  // 64 generated entries (4 targets by 4 architectures by 4 kinds) come before windows-x86_64, 65
  // in all.
  std::string body = R"({"version": "v1.0.3", "notes": ")" + std::string(200, 'n') +
                     R"(", "pub_date": "2025-03-01T10:00:00.123Z", "channel": "stable", "platforms": {)";
  const char* targets[] = {"linux", "darwin", "android", "ios"};
  const char* arches[] = {"x86_64", "aarch64", "armv7", "i686"};
  const char* kinds[] = {"", "-deb", "-rpm", "-appimage"};
  bool first = true;
  for (auto t : targets)
    for (auto a : arches)
      for (auto k : kinds) {
        if (!first) body += ", ";
        first = false;
        body += "\"" + std::string(t) + "-" + a + k + R"(": {"url": "https://downloads.example.com/1.0.3/)" + t + "/" + a +
                R"(/Brimvale.bin", "signature": ")" + std::string(48, 'S') + "\"}";
      }
  // The closing braces end the last entry, the platforms object and the document.
  body += R"(, "windows-x86_64": {"url": "https://downloads.example.com/1.0.3/Brimvale_1.0.3_x64-setup.exe", "signature": ")" +
          std::string(48, 'S') + "\"}}}";
  return body;
}

void BM_ReadAndChooseRelease(benchmark::State& state) {
  const std::string body = release_body();
  bu::UpdateClient client;
  client.current_version = *transom::parse_version("1.0.2");
  client.arch = "x86_64";
  client.app_name = "Brimvale";
  bu::RequestSettings request;
  request.target = "windows";
  request.arch = "x86_64";
  request.bundle_type = "nsis";
  for (auto _ : state) {
    // The body is parsed again each iteration, since select_release takes the release by move.
    auto release = bu::read_release_body(body, client.app_name);
    if (!release) {
      state.SkipWithError(release.error().message.c_str());
      break;
    }
    auto offer = bu::select_release(client, std::move(*release), request);
    // Both an error and an empty result with no offer stop the benchmark.
    if (!offer || !offer->has_value()) {
      state.SkipWithError("no offer");
      break;
    }
    benchmark::DoNotOptimize(offer);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
  state.counters["body_bytes"] = static_cast<double>(body.size());
}
BENCHMARK(BM_ReadAndChooseRelease)->Unit(benchmark::kMicrosecond);

// Keeps the fastest repetition of each benchmark, to print the ratio at the end.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  // For each benchmark, keeps the lowest adjusted real time over its plain repetitions. Aggregate
  // rows and failed runs are skipped, and the runs are then printed as usual.
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& r : runs) {
      if (r.run_type != Run::RT_Iteration || r.error_occurred) continue;
      double t = r.GetAdjustedRealTime();
      std::string name = r.run_name.str();
      // Drops the repetition suffix so all repetitions share one key; for example,
      // BM_LibsodiumBaseline/repeats:5 becomes BM_LibsodiumBaseline. A name without the suffix
      // stays whole, since find returns npos.
      name = name.substr(0, name.find("/repeats:"));
      auto [it, fresh] = best_.emplace(name, t);
      if (!fresh && t < it->second) it->second = t;
    }
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> best_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  auto ours = reporter.best_.find("BM_SignatureCheck/prehashed");
  auto base = reporter.best_.find("BM_LibsodiumBaseline");
  if (ours != reporter.best_.end() && base != reporter.best_.end()) {
    // The ratio is baseline over ours: 45 ms against 50 ms gives 0.9x, the aim, and above 1 our
    // check is faster. It is printed only if both benchmarks ran, which a command-line filter can
    // prevent.
    double ratio = base->second / ours->second;
    std::printf("signature check of 100 MB: %.1f ms, libsodium BLAKE2b-512 + Ed25519: %.1f ms, speed %.3fx (aim >= 0.9x)\n",
                ours->second, base->second, ratio);
  }
  benchmark::Shutdown();
  return 0;
}
