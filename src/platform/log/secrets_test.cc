#include "platform/log/secrets.h"

#include <gtest/gtest.h>

#include "base/text.h"

namespace velmor::log {
namespace {

TEST(SecretsTest, HidesEachKindOfSecretAndNothingElse) {
  const struct {
    std::string_view text;
    std::string_view hidden;  // Empty when nothing is to be hidden.
  } cases[] = {
      // JSON bodies, as they are and quoted in a message.
      {R"({"password" : "abc", "newPassword":"d"})",
       R"({"password" : "****", "newPassword":"****"})"},
      {R"({"password":""})", R"({"password":"****"})"},
      {R"({"PASSWORD":"a","ACCESSTOKEN":"b","ClientSECRET":"d","PrivateKEY":"e"})",
       R"({"PASSWORD":"****","ACCESSTOKEN":"****","ClientSECRET":"****","PrivateKEY":"****"})"},
      {R"({"password":12})", ""},
      // A key is read with its escapes, as the JSON decoder reads it.
      {R"({"userName":"velmor","passw\u006frd":"abc"})",
       R"({"userName":"velmor","passw\u006frd":"****"})"},
      {R"({"\u0050ASSWORD" : "abc", "user":"caf\u00e9"})",
       R"({"\u0050ASSWORD" : "****", "user":"caf\u00e9"})"},
      {R"({"caf\u00e9":"x", "note":"the \u0070assword", "u":"v"})", ""},
      {R"(["password", {"password":"x"}])", R"(["password", {"password":"****"}])"},
      {R"({"encpwd":"a\"b","user":"u"})", R"({"encpwd":"****","user":"u"})"},
      {R"({"accessToken":"t","refreshToken":"r","token":"s","clientSecret":"c"})",
       R"({"accessToken":"****","refreshToken":"****","token":"****","clientSecret":"****"})"},
      {R"({"blockchainCredential":"c","apiKey":"k"})",
       R"({"blockchainCredential":"****","apiKey":"****"})"},
      {R"({"publicKey":"p","privateKey":"-----BEGIN PRIVATE KEY-----\nMII"})",
       R"({"publicKey":"p","privateKey":"****"})"},
      {R"(body "{\"password\":\"abc\",\"user\":\"u\"}")",
       R"(body "{\"password\":\"****\",\"user\":\"u\"}")"},
      {R"({"password":"open)", R"({"password":"****)"},
      {R"(ends with "password")", ""},
      // Query strings, forms and URLs.
      {"GET /x?access_token=abc&id=1 HTTP/1.1", "GET /x?access_token=****&id=1 HTTP/1.1"},
      {"user=u&Password=p%20q&key=k", "user=u&Password=****&key=****"},
      {R"(sig="a b" level=3)", R"(sig="****" level=3)"},
      {"/x?tok%65n=abc&%6Bey=k&pass%77ord=p", "/x?tok%65n=****&%6Bey=****&pass%77ord=****"},
      {"monkey=1 id=2 tokens=3 broken=4 token=", ""},
      {"mqtt://user:pass@broker:1883/t and http://host:80/a",
       "mqtt://user:xxxxx@broker:1883/t and http://host:80/a"},
      // Headers.
      {"Authorization: Basic dXNlcjpwYXNz\r\nHost: hub", "Authorization: Basic ****\r\nHost: hub"},
      {"AUTHORIZATION: Basic dXNl\r\nCOOKIE: s=1", "AUTHORIZATION: Basic ****\r\nCOOKIE: ****"},
      {R"({"Authorization":"Bearer abc"})", R"({"Authorization":"Bearer ****"})"},
      {R"({"authorization":"abc"} Authorization: Bearer ********)",
       R"({"authorization":"****"} Authorization: Bearer ********)"},
      {"sent Bearer eyJhbGciOi.x.y to the hub", "sent Bearer **** to the hub"},
      {"[1] S Cookie: session=abc; theme=dark", "[1] S Cookie: ****"},
      {"R Set-Cookie: session=abc; Path=/; HttpOnly\r\n", "R Set-Cookie: ****\r\n"},
      {R"({"cookie":"a=b","Cookies":3} cookies were cleared)",
       R"({"cookie":"****","Cookies":3} cookies were cleared)"},
      {"authorization failed, Bearer realm", ""},
      // Temporary addresses and keys.
      {"[10.0.0.5] /api/v1/tempurl/8f2c41d0?x=1", "[10.0.0.5] /api/v1/tempurl/****?x=1"},
      {"https://hub:29443/api/v1/tempurl/a\r\nb", "https://hub:29443/api/v1/tempurl/****\r\nb"},
      {"/api/v1/%74empurl/8f2c /API/V1/TEMPURL/8f2c /api%2fv1%2Ftempurl%2F8f2c",
       "/api/v1/%74empurl/**** /API/V1/TEMPURL/**** /api%2fv1%2Ftempurl%2F****"},
      {"//api/v1//tempurl/./8f2c /hub/api/v1/tempurl%2f%2e/8f2c/x",
       "//api/v1//tempurl/./**** /hub/api/v1/tempurl%2f%2e/****/x"},
      {R"({"url":"https:\/\/hub\/api\/v1\/tempurl\/8f2c"} \"/api/v1/tempurl/8f2c\")",
       R"({"url":"https:\/\/hub\/api\/v1\/tempurl\/****"} \"/api/v1/tempurl/****\")"},
      {"DELETE /ferrodin/tempurls/8f2c /tempurl /x/tempurl/ %2 /", ""},
      {"-----BEGIN EC PRIVATE KEY-----\nMHc\n-----END EC PRIVATE KEY-----",
       "-----BEGIN EC PRIVATE KEY-----****-----END EC PRIVATE KEY-----"},
      {"plain text with 日本語 and = signs", ""},
      // Each rule finds its markers where the rules before it have left them.
      {"{\"Password\":\"a long password\",\"ApiKey\":\"k\"} AUTHORIZATION: Basic dXNl\r\n"
       "Cookie: s=1",
       "{\"Password\":\"****\",\"ApiKey\":\"****\"} AUTHORIZATION: Basic ****\r\nCookie: ****"},
      {R"({"pwd":"","TOKEN":"abcdefghijklmnopqrstuvwxyz","Secret":"s"} Authorization: Bearer x)",
       R"({"pwd":"****","TOKEN":"****","Secret":"****"} Authorization: Bearer ****)"},
  };
  for (const auto& [text, hidden] : cases) {
    EXPECT_EQ(HideSecrets(text).value_or(""), hidden) << Quote(text);
  }
}

}  // namespace
}  // namespace velmor::log
