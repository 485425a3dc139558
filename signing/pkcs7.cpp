/*
 * Parses a PKCS#7 SignedData into its content and signers, and checks the digests that tie a
 * signer to the content and a time stamp to a signature. Parsing comes first: the checks work on
 * the parsed structures and compare freshly computed digests with the recorded ones. A time-stamp
 * token is itself a SignedData, so it goes through the same parser and content check before its
 * imprint is compared. These comparisons involve digests only and use no signer's key.
 */
#include "signing/pkcs7.h"

#include "util/der.h"

namespace veskalpkg::signing {

namespace {

using platform::crypto::DigestAlgorithm;

// Attributes are returned in the order they are stored, with duplicates kept. An empty set gives
// an empty list, and it is left to the callers to decide which types matter.
Result<std::vector<Attribute>> readAttributes(const der::Element& set) {
    std::vector<Attribute> out;
    der::Reader r(set);
    while (!r.atEnd()) {
        der::Element e;
        TRY_ASSIGN(e, r.expect(der::kSequence, "an attribute"));
        der::Reader inner(e);
        Attribute a;
        TRY_ASSIGN(a.type, inner.expectOid("an attribute's type"));
        der::Element values;
        TRY_ASSIGN(values, inner.expect(der::kSet, "an attribute's values"));
        der::Reader v(values);
        while (!v.atEnd()) {
            der::Element value;
            TRY_ASSIGN(value, v.next());
            // The whole element is kept, tag and length included, because later steps hand the
            // value to der::single or parseSignedData, which read it as a complete element.
            a.values.push_back(value.whole);
        }
        out.push_back(std::move(a));
    }
    return out;
}

Result<SignerInfo> readSignerInfo(const der::Element& element) {
    der::Reader r(element);
    SignerInfo s;
    TRY(r.expect(der::kInteger, "the signer's version"));
    // The identifier can take more than one form, so whichever element comes next is accepted and
    // passed over.
    TRY(r.next().wrapError("reading the signer's identifier"));
    TRY_ASSIGN(s.digestAlgorithm, readAlgorithm(r, "the signer's digest algorithm"));
    // The signed attributes are optional. Without them messageDigest stays unset, and
    // checkContentDigests then refuses the signer.
    if (const auto signedAttrs = r.optional(der::context(0))) {
        std::vector<Attribute> attributes;
        TRY_ASSIGN(attributes, readAttributes(*signedAttrs));
        for (const Attribute& a : attributes) {
            // Both attributes looked for here hold exactly one value. One with none or several is
            // passed over as if absent, so a message digest with two values ends as a missing
            // digest and not as a choice between them.
            if (a.values.size() != 1) continue;
            if (a.type == kOidMessageDigest) {
                der::Element d;
                TRY_ASSIGN(d, der::single(a.values[0], der::kOctetString, "the message digest"));
                s.messageDigest = d.content;
            } else if (a.type == kOidContentType) {
                der::Element oid;
                TRY_ASSIGN(oid, der::single(a.values[0], der::kOid, "the content type"));
                std::string text;
                TRY_ASSIGN(text, der::oidText(oid.content));
                s.contentType = std::move(text);
            }
        }
    }
    TRY(readAlgorithm(r, "the signature algorithm"));
    der::Element signature;
    TRY_ASSIGN(signature, r.expect(der::kOctetString, "the signature"));
    s.signature = signature.content;
    if (const auto unsignedAttrs = r.optional(der::context(1))) {
        TRY_ASSIGN(s.unsignedAttributes, readAttributes(*unsignedAttrs));
    }
    return s;
}

// A digest that differs is a normal result, false, which lets each caller word its own message. An
// error means that no comparison took place, because the algorithm is unknown or the digest could
// not be computed.
Result<bool> digestMatches(std::string_view algorithmOid, std::string_view data,
                           std::string_view expected) {
    const auto algorithm = digestAlgorithmOf(algorithmOid);
    if (!algorithm) return Error("an unknown digest algorithm " + std::string(algorithmOid));
    std::string actual;
    TRY_ASSIGN(actual, platform::crypto::digest(*algorithm, data));
    return actual == expected;
}

// A time-stamp token (a SignedData over a TSTInfo): its imprint must be the
// digest of `signature`.
Result<void> checkTimeStampToken(std::string_view token, std::string_view signature) {
    SignedData t;
    TRY_ASSIGN(t, parseSignedData(token));
    // The type is tested before the content is read, so that another kind of SignedData gets a
    // clear message instead of a parse error from the TSTInfo fields.
    if (t.contentType != kOidTstInfo) return Error("the time stamp holds no TSTInfo");
    // This ties the TSTInfo to the token's own signers. The imprint read below is only meaningful
    // once the content holding it matches their digests.
    TRY(checkContentDigests(t));
    der::Element info;
    TRY_ASSIGN(info, der::single(t.digestedContent, der::kSequence, "the TSTInfo"));
    der::Reader r(info);
    TRY(r.expect(der::kInteger, "the TSTInfo's version"));
    TRY(r.expect(der::kOid, "the TSTInfo's policy"));
    der::Element imprint;
    TRY_ASSIGN(imprint, r.expect(der::kSequence, "the TSTInfo's message imprint"));
    der::Reader i(imprint);
    std::string algorithm;
    TRY_ASSIGN(algorithm, readAlgorithm(i, "the imprint's algorithm"));
    der::Element hashed;
    TRY_ASSIGN(hashed, i.expect(der::kOctetString, "the imprint"));
    bool matches = false;
    // The stamp covers the signature bytes and not the signed content, so the imprint is compared
    // with the digest of the signature, under the algorithm the imprint itself names.
    TRY_ASSIGN(matches, digestMatches(algorithm, signature, hashed.content));
    if (!matches) return Error("the time stamp is over another signature");
    return {};
}

}  // namespace

// Takes the whole algorithm element from the reader but returns only its identifier. Any
// parameters after it are left unread and do not disturb the caller's position.
Result<std::string> readAlgorithm(der::Reader& r, std::string_view what) {
    der::Element e;
    TRY_ASSIGN(e, r.expect(der::kSequence, what));
    der::Reader inner(e);
    return inner.expectOid(what);
}

// An identifier outside this list gives nullopt, which digestMatches turns into an error naming
// it.
std::optional<DigestAlgorithm> digestAlgorithmOf(std::string_view oid) {
    if (oid == "1.3.14.3.2.26") return DigestAlgorithm::sha1;
    if (oid == "2.16.840.1.101.3.4.2.1") return DigestAlgorithm::sha256;
    if (oid == "2.16.840.1.101.3.4.2.2") return DigestAlgorithm::sha384;
    if (oid == "2.16.840.1.101.3.4.2.3") return DigestAlgorithm::sha512;
    return std::nullopt;
}

Result<SignedData> parseSignedData(std::string_view bytes) {
    der::Element info;
    TRY_ASSIGN(info, der::single(bytes, der::kSequence, "the ContentInfo"));
    der::Reader r(info);
    std::string type;
    TRY_ASSIGN(type, r.expectOid("the content type"));
    if (type != kOidSignedData) return Error("not a SignedData but " + type);
    der::Element explicitContent;
    TRY_ASSIGN(explicitContent, r.expect(der::context(0), "the SignedData"));
    der::Element sd;
    // The context tag is an explicit wrapper, so there are two layers to remove: the wrapper
    // above, then the single SEQUENCE inside it.
    TRY_ASSIGN(sd, der::single(explicitContent.content, der::kSequence, "the SignedData"));
    der::Reader s(sd);
    TRY(s.expect(der::kInteger, "the SignedData's version"));
    TRY(s.expect(der::kSet, "the digest algorithms"));
    der::Element encap;
    TRY_ASSIGN(encap, s.expect(der::kSequence, "the signed content"));
    SignedData out;
    {
        der::Reader e(encap);
        TRY_ASSIGN(out.contentType, e.expectOid("the signed content's type"));
        der::Element wrapped;
        TRY_ASSIGN(wrapped, e.expect(der::context(0), "the signed content"));
        der::Reader w(wrapped);
        der::Element content;
        // Whatever element is wrapped here is accepted, since its kind depends on the content
        // type. Only its value is kept, without tag and length.
        TRY_ASSIGN(content, w.next());
        out.content = content.content;
        // CMS wraps the content in an OCTET STRING whose octets are digested;
        // Authenticode puts its structure there itself and digests its value.
        out.digestedContent = content.content;
    }
    (void)s.optional(der::context(0));  // certificates
    (void)s.optional(der::context(1));  // revocation lists
    der::Element signers;
    TRY_ASSIGN(signers, s.expect(der::kSet, "the signer infos"));
    der::Reader each(signers);
    while (!each.atEnd()) {
        der::Element si;
        TRY_ASSIGN(si, each.expect(der::kSequence, "a signer info"));
        SignerInfo signer;
        TRY_ASSIGN(signer, readSignerInfo(si));
        out.signers.push_back(std::move(signer));
    }
    // checkContentDigests loops over the signers and would succeed on an empty list without
    // comparing anything, so a SignedData without signers is refused here.
    if (out.signers.empty()) return Error("the SignedData has no signer");
    return out;
}

// Every signer has to match, and the first that does not ends the check. The content type is
// compared only when the signer names one.
Result<void> checkContentDigests(const SignedData& signedData) {
    for (const SignerInfo& signer : signedData.signers) {
        if (!signer.messageDigest) return Error("a signer has no message digest");
        if (signer.contentType && *signer.contentType != signedData.contentType) {
            return Error("a signer names another content type than the signed one");
        }
        bool matches = false;
        TRY_ASSIGN(matches, digestMatches(signer.digestAlgorithm, signedData.digestedContent,
                                          *signer.messageDigest));
        if (!matches) return Error("a signer's message digest is not that of the signed content");
    }
    return {};
}

// Gives false when the signer carries no time stamp and true when it has at least one and all of
// them match. A stamp that cannot be read or covers another signature is an error, even if an
// earlier one matched.
Result<bool> checkTimeStamp(const SignerInfo& signer) {
    bool stamped = false;
    for (const Attribute& a : signer.unsignedAttributes) {
        for (std::string_view value : a.values) {
            if (a.type == kOidMsTimeStampToken || a.type == kOidTimeStampToken) {
                TRY(checkTimeStampToken(value, signer.signature));
                stamped = true;
            } else if (a.type == kOidCounterSignature) {
                der::Element e;
                TRY_ASSIGN(e, der::single(value, der::kSequence, "the countersignature"));
                SignerInfo counter;
                // A countersignature is a bare signer info and not a full SignedData, so it is
                // read directly. The content it signs is the outer signer's signature, hence the
                // digest over signer.signature.
                TRY_ASSIGN(counter, readSignerInfo(e));
                if (!counter.messageDigest) return Error("the countersignature has no digest");
                bool matches = false;
                TRY_ASSIGN(matches, digestMatches(counter.digestAlgorithm, signer.signature,
                                                  *counter.messageDigest));
                if (!matches) return Error("the time stamp is over another signature");
                stamped = true;
            }
        }
    }
    return stamped;
}

}  // namespace veskalpkg::signing
