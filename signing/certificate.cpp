/*
 * Pulls from a certificate's DER the few facts that decide whether it can sign code, namely its
 * subject, validity and permitted use, and turns times into text for messages. The certificate is
 * walked front to back with nested readers, each set over an element that the outer one returned,
 * and an element of an unexpected kind ends the walk with an error. The dates are only extracted
 * here; comparing them with the present is left to the caller.
 */
#include "signing/certificate.h"

#include <cstdio>

#include "util/der.h"

namespace veskalpkg::signing {

namespace {

constexpr std::string_view kOidExtendedKeyUsage = "2.5.29.37";
constexpr std::string_view kOidCodeSigning = "1.3.6.1.5.5.7.3.3";
constexpr std::string_view kOidAnyPurpose = "2.5.29.37.0";

std::string attributeName(const std::string& oid) {
    if (oid == "2.5.4.3") return "CN";
    if (oid == "2.5.4.10") return "O";
    if (oid == "2.5.4.11") return "OU";
    if (oid == "2.5.4.6") return "C";
    if (oid == "2.5.4.7") return "L";
    if (oid == "2.5.4.8") return "S";
    return "OID." + oid;
}

// A Name as its attributes, most specific first, as Windows shows a subject.
Result<std::string> nameText(const der::Element& name) {
    std::string out;
    der::Reader rdns(name);
    while (!rdns.atEnd()) {
        der::Element rdn;
        TRY_ASSIGN(rdn, rdns.expect(der::kSet, "a name's part"));
        der::Reader each(rdn);
        while (!each.atEnd()) {
            der::Element attribute;
            TRY_ASSIGN(attribute, each.expect(der::kSequence, "a name's attribute"));
            der::Reader a(attribute);
            std::string oid;
            TRY_ASSIGN(oid, a.expectOid("a name's attribute type"));
            der::Element value;
            TRY_ASSIGN(value, a.next());
            const std::string part = attributeName(oid) + "=" + std::string(value.content);
            // Certificates usually store the broadest part first, so each new part goes in front:
            // C=US, O=Org, CN=App becomes "CN=App, O=Org, C=US".
            out = out.empty() ? part : part + ", " + out;
        }
    }
    return out;
}

}  // namespace

Result<CertificateFacts> readCertificate(std::string_view bytes) {
    CertificateFacts facts;
    der::Element certificate;
    TRY_ASSIGN(certificate, der::single(bytes, der::kSequence, "the certificate"));
    der::Reader c(certificate);
    der::Element tbs;
    TRY_ASSIGN(tbs, c.expect(der::kSequence, "the certificate's body"));
    der::Reader t(tbs);
    (void)t.optional(der::context(0));  // version
    // The fields are told apart by their order, so those that are not kept must still be read for
    // the reader to reach the next one.
    TRY(t.expect(der::kInteger, "the serial number"));
    TRY(t.expect(der::kSequence, "the signature algorithm"));
    TRY(t.expect(der::kSequence, "the issuer"));
    der::Element validity;
    TRY_ASSIGN(validity, t.expect(der::kSequence, "the validity"));
    der::Reader v(validity);
    der::Element from;
    TRY_ASSIGN(from, v.next());
    TRY_ASSIGN(facts.notBefore, der::timeValue(from));
    der::Element to;
    TRY_ASSIGN(to, v.next());
    TRY_ASSIGN(facts.notAfter, der::timeValue(to));
    der::Element subject;
    TRY_ASSIGN(subject, t.expect(der::kSequence, "the subject"));
    TRY_ASSIGN(facts.subject, nameText(subject));
    TRY(t.expect(der::kSequence, "the public key"));
    (void)t.optional(der::contextPrimitive(1));
    (void)t.optional(der::contextPrimitive(2));
    // Without the extended key usage extension nothing limits the certificate, so the answer
    // starts as true and only that extension can turn it false.
    facts.codeSigning = true;
    if (const auto explicitExtensions = t.optional(der::context(3))) {
        der::Element extensions;
        TRY_ASSIGN(extensions,
                   der::single(explicitExtensions->content, der::kSequence, "the extensions"));
        der::Reader e(extensions);
        while (!e.atEnd()) {
            der::Element extension;
            TRY_ASSIGN(extension, e.expect(der::kSequence, "an extension"));
            der::Reader x(extension);
            std::string oid;
            TRY_ASSIGN(oid, x.expectOid("an extension's identifier"));
            (void)x.optional(der::kBoolean);
            der::Element value;
            TRY_ASSIGN(value, x.expect(der::kOctetString, "an extension's value"));
            if (oid != kOidExtendedKeyUsage) continue;
            der::Element usages;
            TRY_ASSIGN(usages, der::single(value.content, der::kSequence, "the key usages"));
            // Once the extension is present only its list counts, and a list with neither accepted
            // purpose leaves this false.
            facts.codeSigning = false;
            der::Reader u(usages);
            while (!u.atEnd()) {
                std::string name;
                TRY_ASSIGN(name, u.expectOid("a key usage"));
                if (name == kOidCodeSigning || name == kOidAnyPurpose) facts.codeSigning = true;
            }
        }
    }
    return facts;
}

// Days are counted from 1 March of year 0, which puts a leap day at the end of its year, and split
// into eras of 400 years or 146097 days. For 0 seconds the shifted day is 719468: era 4, day
// 135080 of the era, year 369, day 306 of that year, month index 10, day 1. That is 1970-01-01.
std::string utcText(std::int64_t seconds) {
    // Days to a civil date (the inverse of the DER reader's rule).
    std::int64_t z = (seconds >= 0 ? seconds : seconds - 86399) / 86400;
    // The division above rounds down for negative times too, which keeps this between 0 and 86399.
    // For -1 the day is -1 and the second 86399, so the text reads 1969-12-31 23:59:59 UTC.
    const std::int64_t secondOfDay = seconds - z * 86400;
    z += 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const auto doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    const unsigned d = doy - (153 * mp + 2) / 5 + 1;
    const unsigned m = mp < 10 ? mp + 3 : mp - 9;
    // January and February close the March-based year and belong to the next civil one: 369 + 4 *
    // 400 + 1 is 1970.
    const std::int64_t y = static_cast<std::int64_t>(yoe) + era * 400 + (m <= 2);
    char text[96];
    std::snprintf(text, sizeof text, "%04lld-%02u-%02u %02lld:%02lld:%02lld UTC",
                  static_cast<long long>(y), m, d, static_cast<long long>(secondOfDay / 3600),
                  static_cast<long long>(secondOfDay / 60 % 60),
                  static_cast<long long>(secondOfDay % 60));
    return text;
}

}  // namespace veskalpkg::signing
