// Checked against published vectors, the openssl program and Python's libraries.

#include <gmock/gmock.h>

#include "base/crypto/bcrypt.h"
#include "base/crypto/cipher.h"
#include "base/crypto/digest.h"
#include "base/crypto/pem.h"
#include "base/crypto/private_key.h"
#include "base/encoding.h"
#include "base/file.h"
#include "base/process.h"
#include "support/expect.h"

namespace velmor::crypto {
namespace {

using testing::StartsWith;

constexpr char kKey[] = "0123456789abcdef0123456789abcdef";

std::string RunPeer(const Command& command, std::string input) {
  const ProcessOutput peer = MUST(CaptureProcess({}, command, std::move(input)));
  EXPECT_TRUE(peer.exit.Succeeded()) << peer.errors;
  return peer.output;
}

std::string OpenSsl(const std::string& arguments, std::string input = {}) {
  return RunPeer({{"sh", "-c", "openssl " + arguments}}, std::move(input));
}

std::string Python(const std::string& script, std::string input) {
  return RunPeer({{"/usr/bin/python3", "-c", "import sys, base64\n" + script}}, std::move(input));
}

TEST(DigestTest, MatchesPublishedVectors) {
  EXPECT_EQ(HexDigest(Hash::kMd5, ""), "d41d8cd98f00b204e9800998ecf8427e");
  EXPECT_EQ(HexDigest(Hash::kSha1, "abc"), "a9993e364706816aba3e25717850c26c9cd0d89d");
  EXPECT_THAT(HexDigest(Hash::kSha256, "abc"), StartsWith("ba7816bf8f01cfea"));
  EXPECT_THAT(EncodeHex(Hmac(Hash::kSha256, "Jefe", "what do ya want for nothing?")),
              StartsWith("5bdcc146bf60754e"));
  EXPECT_EQ(EncodeHex(Hmac(Hash::kMd5, {}, {})), "74e6f7298a9c2d168935f58c001bad88");
  EXPECT_EQ(EncodeHex(Pbkdf2(Hash::kSha256, "password", "salt", 4096, 8)), "c5e478d59288c841");
}

TEST(CipherTest, APeerOpensOurSecretAndWeOpenItsAnswer) {
  const std::string answer = Python(fmt::format(R"(
from cryptography.hazmat.primitives.ciphers.aead import AESGCM
cipher, sealed, nonce = AESGCM(b"{}"), base64.b64decode(input()), bytes(12)
clear = cipher.decrypt(sealed[:12], sealed[12:], None)
print(base64.b64encode(nonce + cipher.encrypt(nonce, clear + b"!", None)).decode()))",
                                                kKey),
                                    MUST(EncryptPassword("secret", kKey)));
  EXPECT_EQ(MUST(DecryptPassword(answer, kKey)), "secret!");
}

TEST(CipherTest, RefusesWhatIsNotAuthentic) {
  const std::string sealed = MUST(Encrypt("", kKey));
  EXPECT_NE(sealed, MUST(Encrypt("", kKey)));
  EXPECT_EQ(MUST(Decrypt(sealed, kKey)), "");

  EXPECT_EQ(ErrorText(Decrypt(sealed.substr(0, 11), kKey)), "invalid encrypted data");
  EXPECT_FALSE(Decrypt(sealed.substr(0, 20), kKey));
  EXPECT_FALSE(Decrypt(sealed, std::string(kKeySize, 'x')));
  EXPECT_FALSE(Encrypt("", "short"));
}

TEST(CipherTest, CbcAgreesWithOpenSsl) {
  const std::string vector(kBlockSize, 'v');
  const std::string decrypt =
      fmt::format("enc -d -aes-256-cbc -K {} -iv {}", EncodeHex(kKey), EncodeHex(vector));
  EXPECT_EQ(OpenSsl(decrypt, MUST(EncryptCbc("text", kKey, vector, Padding::kPkcs7))), "text");

  const std::string zeros = MUST(EncryptCbc("text", kKey, vector, Padding::kZeros));
  EXPECT_EQ(OpenSsl(decrypt + " -nopad", zeros), "text" + std::string(12, '\0'));
  EXPECT_EQ(MUST(DecryptCbc(zeros, kKey, vector, Padding::kZeros)), "text");
}

TEST(CipherTest, AKeyFileHoldsAtLeastAKey) {
  const TemporaryFolder folder = MUST(TemporaryFolder::Create());
  ASSERT_OK(WriteFile(folder.Path("long"), std::string(kKey) + "\n"));
  ASSERT_OK(WriteFile(folder.Path("short"), kKey + 1));
  EXPECT_EQ(MUST(KeyFromFile(folder.Path("long"))), kKey);
  EXPECT_FALSE(KeyFromFile(folder.Path("short")));
}

TEST(PrivateKeyTest, EveryFormNormalizesToTheSameKey) {
  const std::string key = OpenSsl("genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:1024");
  const std::string other = "-----BEGIN OTHER-----\nNote: kept\n\nAQID\n-----END OTHER-----\n";
  for (const std::string form : {
           "rsa -traditional",
           "rsa -traditional -des -provider legacy -provider default",
           "rsa -traditional -des3",
           "rsa -traditional -aes192",
           "pkcs8 -topk8 -v2 aes-256-cbc",
           "pkcs8 -topk8 -v2 des3 -v2prf hmacWithSHA1",
           "pkcs8 -topk8 -v2 aes-128-cbc -scrypt",
       }) {
    const std::string pem = OpenSsl(form + " -passout pass:word", key);
    EXPECT_EQ(MUST(NormalizePrivateKey("noise\n" + other + pem, "word")), other + key) << form;
    EXPECT_EQ(NormalizePrivateKey(pem, "wrong").has_value(), form == "rsa -traditional") << form;
  }
  EXPECT_EQ(MUST(NormalizePrivateKey("-----BEGIN X-----\n?\n-----END X-----", "")), "");
}

TEST(PrivateKeyTest, UnwrapsPbes2WithGcm) {
  const std::string key = OpenSsl("genpkey -algorithm ED25519");
  const std::string pem = Python(R"py(
import hashlib
from cryptography.hazmat.primitives.ciphers.aead import AESGCM
def der(tag, *parts):
    return bytes([tag, 0x81, len(b"".join(parts))]) + b"".join(parts)
def algorithm(identifier, *parameters):
    return der(48, der(6, bytes.fromhex(identifier)), der(48, *parameters))
salt, nonce = bytes(8), bytes(12)
key = hashlib.pbkdf2_hmac("sha1", b"word", salt, 100, 32)
sealed = AESGCM(key).encrypt(nonce, sys.stdin.buffer.read(), None)
pbkdf2 = algorithm("2a864886f70d01050c", der(4, salt), der(2, bytes([100])))
gcm = algorithm("60864801650304012e", der(4, nonce), der(2, bytes([16])))
body = base64.b64encode(der(48, algorithm("2a864886f70d01050d", pbkdf2, gcm), der(4, sealed)))
print("-----BEGIN ENCRYPTED PRIVATE KEY-----", body.decode(), "-----END ENCRYPTED PRIVATE KEY-----",
      sep="\n"))py",
                                 OpenSsl("pkey -outform DER", key));
  EXPECT_EQ(MUST(NormalizePrivateKey(pem, "word")), key);
  EXPECT_THAT(ErrorText(NormalizePrivateKey(pem, "wrong")),
              StartsWith("failed to parse pkcs8 private key: "));
}

// The parameters of a key's derivation come with the key, and are refused before any work when
// they ask for more than a bound: scrypt with p=256 took 11.5 s, and p=200000 would take hours.
TEST(PrivateKeyTest, RefusesDerivationsBeyondTheirBound) {
  const auto envelope = [](std::string_view derivation) {
    return Python(fmt::format(R"py(
def der(tag, *parts):
    body = b"".join(parts)
    size = len(body).to_bytes(4, "big").lstrip(b"\0")
    return bytes([tag, 0x80 | len(size)]) + size + body
def integer(n):
    return der(2, n.to_bytes(n.bit_length() // 8 + 1, "big", signed=True))
def algorithm(identifier, *parameters):
    return der(48, der(6, bytes.fromhex(identifier)), der(48, *parameters))
salt = bytes(8)
scrypt = lambda n, r, p: algorithm("2b06010401da47040b", der(4, salt), integer(n), integer(r), integer(p))
pbkdf2 = lambda iterations: algorithm("2a864886f70d01050c", der(4, salt), integer(iterations))
cbc = der(48, der(6, bytes.fromhex("608648016503040102")), der(4, bytes(16)))
body = der(48, algorithm("2a864886f70d01050d", {}, cbc), der(4, bytes(32)))
print("-----BEGIN ENCRYPTED PRIVATE KEY-----", base64.b64encode(body).decode(),
      "-----END ENCRYPTED PRIVATE KEY-----", sep="\n"))py",
                              derivation),
                  {});
  };
  for (const char* derivation :
       {"scrypt(16384, 8, 256)", "scrypt(16384, 8, 200000)", "scrypt(1 << 21, 1, 1)",
        "scrypt(16384, 8, -1)", "scrypt(16383, 8, 1)", "pbkdf2(3000000)"}) {
    const Result<std::string> normalized = NormalizePrivateKey(envelope(derivation), "word");
    ASSERT_FALSE(normalized) << derivation;
    EXPECT_TRUE(normalized.error().Is(kErrTooLarge))
        << derivation << ": " << normalized.error().Text();
  }

  // Each key within its bound, but a text of several shares one budget.
  const std::string key = OpenSsl("genpkey -algorithm ED25519");
  const std::string pem =
      OpenSsl("pkcs8 -topk8 -v2 aes-128-cbc -iter 1500000 -passout pass:word", key);
  EXPECT_EQ(MUST(NormalizePrivateKey(pem + pem, "word")), key + key);
  EXPECT_TRUE(NormalizePrivateKey(pem + pem + pem, "word").error().Is(kErrTooLarge));
}

TEST(PrivateKeyTest, APeerVerifiesOurTokens) {
  for (const char* generate : {"genrsa -traditional 2048", "ecparam -name prime256v1 -genkey"}) {
    const std::string key = OpenSsl(generate);
    const std::string token = MUST(MUST(PrivateKey::Parse(key)).SignJwt(R"({"sub":"hub"})"));
    EXPECT_EQ(Python("import jwt\n"
                     "print(jwt.decode(input(), sys.stdin.read(), ['RS256', 'ES256'])['sub'])",
                     token + "\n" + OpenSsl("pkey -pubout", key)),
              "hub\n");
  }
  EXPECT_FALSE(MUST(PrivateKey::Parse(OpenSsl("ecparam -name secp384r1 -genkey"))).SignJwt("{}"));
}

TEST(PrivateKeyTest, NewKeysSignWhatAPeerVerifiesThroughTheirJwk) {
  for (const bool rsa : {true, false}) {
    const PrivateKey key = MUST(rsa ? PrivateKey::GenerateRsa(2048) : PrivateKey::GenerateEcP256());
    const std::string pem = MUST(key.Pkcs8Pem());
    EXPECT_THAT(pem, StartsWith("-----BEGIN PRIVATE KEY-----\n"));
    EXPECT_EQ(MUST(PrivateKey::Parse(pem)).GetType(),
              rsa ? PrivateKey::Type::kRsa : PrivateKey::Type::kEllipticCurve);
    const std::string signature = EncodeBase64(MUST(key.SignJws("payload")), kBase64UrlUnpadded);
    // The peer rebuilds the key from the JWK alone, and checks that it is the same key.
    EXPECT_EQ(Python("import jwt, json\n"
                     "from cryptography.hazmat.primitives import serialization as s\n"
                     "jwk, signature, pem = sys.stdin.read().split('\\n', 2)\n"
                     "algorithm = jwt.get_algorithm_by_name(json.loads(jwk)['kty'] == 'RSA' and "
                     "'RS256' or 'ES256')\n"
                     "public = algorithm.from_jwk(jwk)\n"
                     "ours = s.load_pem_private_key(pem.encode(), None).public_key()\n"
                     "same = public.public_numbers() == ours.public_numbers()\n"
                     "print(same, algorithm.verify(b'payload', public, "
                     "jwt.utils.base64url_decode(signature)))",
                     MUST(key.PublicJwk()) + "\n" + signature + "\n" + pem),
              "True True\n");
    EXPECT_EQ(MUST(key.JwsAlgorithm()), rsa ? "RS256" : "ES256");
  }
  const PrivateKey rsa = MUST(PrivateKey::GenerateRsa(2048));
  EXPECT_THAT(OpenSsl("rsa -check -noout -text", MUST(rsa.Pkcs1Pem())),
              testing::HasSubstr("Private-Key: (2048 bit, 2 primes)"));
  EXPECT_FALSE(MUST(PrivateKey::GenerateEcP256()).Pkcs1Pem());
}

TEST(CertificateRequestTest, NamesTheSubjectAndEachDnsNameAndVerifies) {
  const PrivateKey key = MUST(PrivateKey::GenerateRsa(2048));
  // A comma in a name stays inside that name.
  const std::string request =
      MUST(key.CertificateRequest("hub.example", {"hub.example", "a,DNS:b.example"}));
  const std::string text = OpenSsl("req -inform DER -noout -text -verify", request);
  EXPECT_THAT(text, testing::HasSubstr("Subject: CN = hub.example"));
  EXPECT_THAT(text, testing::HasSubstr("DNS:hub.example, DNS:a,DNS:b.example\n"));
}

TEST(CertificateRequestTest, TellsTheEndOfACertificate) {
  const std::string pem = OpenSsl(
      "req -x509 -newkey rsa:2048 -nodes -keyout /dev/null -subj /CN=x -days 3 2>/dev/null");
  const std::string der = DecodePem(pem).at(0).bytes;
  const Time end = MUST(CertificateNotAfter(der));
  EXPECT_EQ(
      Python("from cryptography import x509\n"
             "import calendar\n"
             "end = x509.load_pem_x509_certificate(sys.stdin.read().encode()).not_valid_after\n"
             "print(calendar.timegm(end.utctimetuple()))",
             pem),
      fmt::format("{}\n", end.Unix()));
  EXPECT_FALSE(CertificateNotAfter("not a certificate"));
}

TEST(BcryptTest, HashesThatPythonAcceptsAndRefusesWhatWouldBeCut) {
  const std::string hash = MUST(BcryptHash("tandem fox", 4));
  EXPECT_THAT(hash, StartsWith("$2b$04$"));
  EXPECT_EQ(Python("import bcrypt\nprint(bcrypt.checkpw(b'tandem fox', sys.stdin.read().encode()))",
                   hash),
            "True\n");
  const std::string theirs = Python(
      "import bcrypt\nprint(bcrypt.hashpw(b'dune', bcrypt.gensalt(5)).decode(), end='')", {});
  EXPECT_TRUE(BcryptMatches("dune", theirs));
  EXPECT_FALSE(BcryptMatches("Dune", theirs));
  EXPECT_FALSE(BcryptMatches("dune", ""));
  EXPECT_FALSE(BcryptMatches("dune", "$2b$05$short"));
  // The library would hash only the first 72 bytes, so that any longer text would open the account.
  EXPECT_OK(BcryptHash(std::string(kBcryptMaxPasswordBytes, 'a'), 4));
  EXPECT_FALSE(BcryptHash(std::string(kBcryptMaxPasswordBytes + 1, 'a'), 4));
  const std::string full = MUST(BcryptHash(std::string(kBcryptMaxPasswordBytes, 'a'), 4));
  EXPECT_FALSE(BcryptMatches(std::string(kBcryptMaxPasswordBytes, 'a') + "b", full));
}

// A hash names its cost, and each step doubles the work: 31 would take days.
TEST(BcryptTest, TakesCostsWithinTheirRangeOnly) {
  EXPECT_FALSE(BcryptHash("dune", kBcryptMostCost + 1));
  EXPECT_FALSE(BcryptHash("dune", kBcryptLeastCost - 1));
  const std::string hash = MUST(BcryptHash("dune", kBcryptLeastCost));
  EXPECT_TRUE(BcryptMatches("dune", hash));
  std::string costly = hash;
  costly.replace(4, 2, "31");
  EXPECT_FALSE(BcryptMatches("dune", costly));
}

}  // namespace
}  // namespace velmor::crypto
