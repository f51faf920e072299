#include "auth/jwt_client.h"
#include "auth/jwt_server.h"
#include "jwt_test_support.h"

#include "base/exceptions.h"
#include "base/paths.h"

#include <gtest/gtest.h>

namespace zor {
namespace {

using test::ReadKey;

// What the component reported through its events.
struct Outcome {
  std::string type, token, error, description;
};

Outcome StartAndRecord(TzorHTTPComponentClient_JWT& jwt) {
  Outcome outcome;
  jwt.OnAuthToken = [&](auto*, const std::string& type, const std::string& token, const std::string&) {
    outcome.type = type;
    outcome.token = token;
  };
  jwt.OnAuthTokenError = [&](auto*, const std::string& error, const std::string& description, const std::string&) {
    outcome.error = error;
    outcome.description = description;
  };
  jwt.Start();
  return outcome;
}

std::string DecodedPart(const std::string& token, int index) {
  size_t start = 0;
  for (int i = 0; i < index; ++i) start = token.find('.', start) + 1;
  const std::string part = token.substr(start, token.find('.', start) - start);
  const TBytes bytes = Base64ToBytes(Base64URLToBase64(part));
  return std::string(bytes.begin(), bytes.end());
}

TEST(JWTClient, NoAlgorithmIsReportedAsAnEmptyToken) {
  TzorHTTPComponentClient_JWT jwt;
  EXPECT_EQ(jwt.Sign(), "");
  const Outcome outcome = StartAndRecord(jwt);
  EXPECT_EQ(outcome.error, "JWT Error");
  EXPECT_EQ(outcome.description, "JWT Token cannot be empty.");
  EXPECT_EQ(outcome.token, "");
}

TEST(JWTClient, HS256TokenOfAnEmptyPayload) {
  TzorHTTPComponentClient_JWT jwt;
  jwt.JWTOptions().Header().Setalg(jwtHS256);
  jwt.JWTOptions().Algorithms().HS().SetSecret("s3cret");
  const Outcome outcome = StartAndRecord(jwt);
  EXPECT_EQ(outcome.type, "Bearer");
  EXPECT_EQ(outcome.error, "");
  const std::string& token = outcome.token;
  const std::string expected_start = EncodeJWTPart(std::string(R"({"alg":"HS256","typ":"JWT"})")) + ".e30.";
  ASSERT_EQ(token.rfind(expected_start, 0), 0u) << token;
  EXPECT_EQ(token.size() - expected_start.size(), 43u);
  EXPECT_TRUE(TzorHTTP_JWT_HMAC().ValidateHMAC256(token.substr(0, token.find('.')), "e30", "s3cret",
                                                   token.substr(token.rfind('.') + 1)));
}

TEST(JWTClient, RefreshIntervalSetsIssuedAndExpiry) {
  TzorHTTPComponentClient_JWT jwt;
  jwt.JWTOptions().Header().Setalg(jwtHS384);
  jwt.JWTOptions().Algorithms().HS().SetSecret("s");
  jwt.JWTOptions().Payload().Setiss("me");
  jwt.JWTOptions().Payload().Setjti("id");
  jwt.JWTOptions().SetRefreshTokenAfter(3600);
  EXPECT_EQ(jwt.RefreshTokenAfter(), 3600);
  const int64_t before = UnixSecondsNow();
  const std::string token = jwt.Sign();
  const int64_t iat = jwt.JWTOptions().Payload().iat();
  EXPECT_GE(iat, before);
  EXPECT_EQ(jwt.JWTOptions().Payload().exp(), iat + 3600);
  EXPECT_EQ(DecodedPart(token, 1),
            R"({"iss":"me","jti":"id","iat":)" + std::to_string(iat) + R"(,"exp":)" + std::to_string(iat + 3600) + "}");
}

// Every family's tokens pass the server-side check, and no part carries
// "=", "+" or "/".
TEST(JWTClient, TokensOfEveryAlgorithmPassTheServer) {
  TzorHTTPComponentClient_JWT jwt;
  auto& algorithms = jwt.JWTOptions().Algorithms();
  algorithms.HS().SetSecret("shared secret");
  algorithms.RS().SetPrivateKeyText(ReadKey("rsa2048_pkcs1.pem"));
  TzorHTTPComponentServer_JWT server;
  server.JWTOptions().Algorithms().HS().SetSecret("shared secret");
  server.JWTOptions().Algorithms().RS().SetPublicKeyText(ReadKey("rsa2048_public.pem"));
  const std::pair<TzorHTTP_JWT_Algorithm, const char*> ec_keys[] = {
      {jwtES256, "256"}, {jwtES384, "384"}, {jwtES512, "521"}};
  jwt.JWTOptions().Payload().Setsub("user");
  jwt.JWTOptions().Payload().AddKeyValue("scope", "a/b+c");
  jwt.JWTOptions().SetRefreshTokenAfter(60);
  for (int i = jwtHS256; i <= jwtES512; ++i) {
    const auto alg = static_cast<TzorHTTP_JWT_Algorithm>(i);
    SCOPED_TRACE(JWTAlgorithmToText(alg));
    for (const auto& [es_alg, curve] : ec_keys) {
      if (es_alg != alg) continue;
      algorithms.ES().SetPrivateKeyText(ReadKey(std::string("ec") + curve + ".pem"));
      server.JWTOptions().Algorithms().ES().SetPublicKeyText(ReadKey(std::string("ec") + curve + "_public.pem"));
    }
    jwt.JWTOptions().Header().Setalg(alg);
    const std::string token = jwt.Sign();
    EXPECT_EQ(token.find_first_of("=+/"), std::string::npos) << token;
    EXPECT_TRUE(server.IsJWTTokenValid(nullptr, token)) << token;
  }
}

TEST(JWTClient, SigningFailuresBecomeErrorEvents) {
  TzorHTTPComponentClient_JWT jwt;
  jwt.JWTOptions().Header().Setalg(jwtRS256);
  jwt.JWTOptions().Algorithms().RS().SetPrivateKeyText("-----BEGIN RSA PRIVATE KEY-----\nnonsense\n");
  Outcome outcome = StartAndRecord(jwt);
  EXPECT_EQ(outcome.error, "JWT Error");
  EXPECT_EQ(outcome.description, "Unable to load private key");
  EXPECT_EQ(outcome.token, "");
  EXPECT_THROW(jwt.Sign(), Exception);

  // The ES key of another curve.
  jwt.JWTOptions().Header().Setalg(jwtES512);
  jwt.JWTOptions().Algorithms().ES().SetPrivateKeyText(ReadKey("ec256.pem"));
  outcome = StartAndRecord(jwt);
  EXPECT_EQ(outcome.description, "The EC key's curve does not match ES512");
}

TEST(JWTClient, OptionsCopyAllTheirValues) {
  TzorHTTP_JWT_Client_Options source;
  source.Header().Setalg(jwtES256);
  source.Header().Setkid("k");
  source.Payload().Setaud("aud");
  source.Payload().Setnbf(10);
  source.Algorithms().HS().SetSecret("s");
  source.Algorithms().RS().SetPrivateKey({"r1", "r2"});
  source.Algorithms().ES().SetPrivateKey({"e1"});
  source.SetRefreshTokenAfter(99);
  source.OpenSSL_Options().SetAPIVersion(oslAPI_3_0);
  source.OpenSSL_Options().SetLibPath(oslpCustomPath);
  source.OpenSSL_Options().SetLibPathCustom("/opt/ssl");

  TzorHTTPComponentClient_JWT jwt;
  jwt.SetJWTOptions(source);
  const auto& copy = jwt.JWTOptions();
  EXPECT_EQ(copy.Header().JSONText(), source.Header().JSONText());
  EXPECT_EQ(copy.Payload().JSONText(), source.Payload().JSONText());
  EXPECT_EQ(copy.Algorithms().HS().Secret(), "s");
  EXPECT_EQ(copy.Algorithms().RS().PrivateKey(), (TzorKeyLines{"r1", "r2"}));
  EXPECT_EQ(copy.Algorithms().ES().PrivateKey(), (TzorKeyLines{"e1"}));
  EXPECT_EQ(copy.RefreshTokenAfter(), 99);
  EXPECT_EQ(copy.OpenSSL_Options().APIVersion(), oslAPI_3_0);
  EXPECT_EQ(copy.OpenSSL_Options().LibPath(), oslpCustomPath);
  EXPECT_EQ(copy.OpenSSL_Options().LibPathCustom(), "/opt/ssl");

  try {
    jwt.JWTOptions().Algorithms().RS().Assign(source.Algorithms().ES());
    FAIL();
  } catch (const EConvertError& e) {
    EXPECT_STREQ(e.what(), "Cannot assign a TzorHTTP_JWT_Client_ES_Options to a TzorHTTP_JWT_Client_RS_Options");
  }
}

TEST(JWTClient, OpenSSLLibraryFolderIsApplied) {
  TzorHTTPComponentClient_JWT jwt;
  jwt.JWTOptions().Header().Setalg(jwtHS256);
  jwt.JWTOptions().OpenSSL_Options().SetLibPath(oslpCustomPath);
  jwt.JWTOptions().OpenSSL_Options().SetLibPathCustom("/opt/ssl");
  jwt.Sign();
  EXPECT_EQ(OpenSSLDirectory(), "/opt/ssl/");
  jwt.JWTOptions().OpenSSL_Options().SetLibPath(oslpDefaultFolder);
  jwt.Sign();
  EXPECT_EQ(OpenSSLDirectory(), ProgramDirectory());
  SetOpenSSLDirectory("");
}

}  // namespace
}  // namespace zor
