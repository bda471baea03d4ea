#include "devaccess/onvif/onvif_soap.h"

#include <gtest/gtest.h>

#include "devaccess/onvif/onvif_status.h"
#include "devaccess/onvif/onvif_xml.h"

namespace devaccess::onvif {
namespace {

TEST(SoapRequest, EnvelopesAndContentTypes) {
  std::string body = Operation(kDeviceNs, "GetHostname");
  EXPECT_EQ(body, "<GetHostname xmlns=\"http://www.onvif.org/ver10/device/wsdl\"/>");
  std::string e12 = BuildEnvelope(SoapVersion::k12, "", body);
  EXPECT_NE(e12.find("xmlns:s=\"http://www.w3.org/2003/05/soap-envelope\""), std::string::npos);
  EXPECT_EQ(e12.find("<s:Header>"), std::string::npos);
  std::string e11 = BuildEnvelope(SoapVersion::k11, "<x/>", body);
  EXPECT_NE(e11.find("xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\""), std::string::npos);
  EXPECT_NE(e11.find("<s:Header><x/></s:Header><s:Body>" + body), std::string::npos);

  std::string action = Action(kDeviceNs, "GetHostname");
  EXPECT_EQ(ContentType(SoapVersion::k12, action, true),
            "application/soap+xml; charset=utf-8; action=\"http://www.onvif.org/ver10/device/wsdl/GetHostname\"");
  EXPECT_EQ(ContentType(SoapVersion::k12, action, false), "application/soap+xml; charset=utf-8");
  EXPECT_EQ(ContentType(SoapVersion::k11, action, true), "text/xml; charset=utf-8");
}

TEST(SoapReply, StatusesOfReplies) {
  const std::string ok12 =
      "<e:Envelope xmlns:e=\"http://www.w3.org/2003/05/soap-envelope\"><e:Body>"
      "<tds:GetHostnameResponse xmlns:tds=\"x\"/></e:Body></e:Envelope>";
  const std::string fault12 =
      "<env:Envelope xmlns:env=\"http://www.w3.org/2003/05/soap-envelope\" "
      "xmlns:ter=\"http://www.onvif.org/ver10/error\"><env:Body><env:Fault><env:Code>"
      "<env:Value>env:Sender</env:Value><env:Subcode><env:Value>ter:NotAuthorized</env:Value>"
      "</env:Subcode></env:Code><env:Reason><env:Text xml:lang=\"en\">Sender not authorized"
      "</env:Text></env:Reason></env:Fault></env:Body></env:Envelope>";
  const std::string unsupported12 =
      "<s:Envelope xmlns:s=\"http://www.w3.org/2003/05/soap-envelope\"><s:Body><s:Fault><s:Code>"
      "<s:Value>s:Receiver</s:Value><s:Subcode><s:Value>ter:ActionNotSupported</s:Value>"
      "</s:Subcode></s:Code><s:Reason><s:Text>no</s:Text></s:Reason></s:Fault></s:Body></s:Envelope>";
  const std::string mismatch11 =
      "<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\"><s:Body><s:Fault>"
      "<faultcode>s:VersionMismatch</faultcode><faultstring>1.1 only</faultstring></s:Fault>"
      "</s:Body></s:Envelope>";
  const std::string fault11 =
      "<s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\"><s:Body><s:Fault>"
      "<faultcode>s:Client</faultcode><faultstring>bad</faultstring><detail><ter:Code "
      "xmlns:ter=\"e\">ter:InvalidArgVal</ter:Code></detail></s:Fault></s:Body></s:Envelope>";
  struct Case {
    const char* name;
    int http;
    std::string body;
    int32_t status;
    const char* subcode;
    const char* reason;
  } cases[] = {
      {"answer", 200, ok12, kOnvifOk, "", ""},
      {"not authorized", 400, fault12, kOnvifNotAuthorized, "ter:NotAuthorized", "Sender not authorized"},
      {"not supported", 500, unsupported12, kOnvifActionNotSupported, "ter:ActionNotSupported", "no"},
      {"1.1 device refusing 1.2", 500, mismatch11, kOnvifVersionMismatch, "", "1.1 only"},
      {"1.1 fault, subcode in detail", 500, fault11, kOnvifFault, "ter:InvalidArgVal", "bad"},
      {"401 without a body", 401, "", kOnvifNotAuthorized, "", ""},
      {"empty 200", 200, " \r\n", kOnvifEmptyResponse, "", ""},
      {"html 200", 200, "<html><body>hi</body></html>", kOnvifBadResponse, "", ""},
      {"400 without a fault", 400, "Bad Request", kOnvifHttpStatus, "", ""},
      {"500 without a fault", 500, "", kOnvifHttpStatus, "", ""},
      {"answer with an HTTP error", 500, ok12, kOnvifHttpStatus, "", ""},
      {"cut envelope", 200, ok12.substr(0, 60), kOnvifBadResponse, "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SoapReply r;
    ParseSoapReply(c.http, c.body, r);
    EXPECT_EQ(r.status, c.status) << OnvifStatusText(r.status);
    EXPECT_EQ(r.fault_subcode, c.subcode);
    EXPECT_EQ(r.fault_reason, c.reason);
  }
}

TEST(SoapReply, AnswerElementByLocalName) {
  SoapReply r;
  ParseSoapReply(200,
                 "<?xml version=\"1.0\"?>\n<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://www.w3.org/2003/05/soap-envelope\">"
                 "<SOAP-ENV:Header/><SOAP-ENV:Body>\n  <tds:GetHostnameResponse xmlns:tds=\"d\" xmlns:tt=\"t\">"
                 "<tds:HostnameInformation><tt:Name> cam &amp; co </tt:Name></tds:HostnameInformation>"
                 "</tds:GetHostnameResponse></SOAP-ENV:Body></SOAP-ENV:Envelope>",
                 r);
  ASSERT_EQ(r.status, kOnvifOk);
  EXPECT_EQ(LocalName(r.response.name()), "GetHostnameResponse");
  EXPECT_EQ(Text(ChildPath(r.response, {"HostnameInformation", "Name"})), "cam & co");
}

}  // namespace
}  // namespace devaccess::onvif
