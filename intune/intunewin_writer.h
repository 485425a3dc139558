#pragma once

// The .intunewin written by the packager itself, in the form Intune accepts from
// its own preparation tool:
//  - the content: a ZIP of the files Intune unpacks on the device (the package
//    and the scripts), deflated, or stored where they do not compress (the
//    package, itself a ZIP of compressed entries): see ZipStreamReader;
//  - the encrypted file: HMAC-SHA256 (32 bytes) over the IV and the ciphertext,
//    the IV (16 bytes), then the content encrypted with AES-256-CBC and PKCS#7
//    padding, under keys and an IV drawn fresh from the system's secure random
//    source for every package;
//  - Detection.xml: the setup file, the content's size and SHA-256, and the keys
//    that open the encrypted file;
//  - the .intunewin: a ZIP of stored entries, the encrypted file under
//    IntuneWinPackage/Contents and Detection.xml under IntuneWinPackage/Metadata.
// Everything is streamed, so memory use does not depend on the size of the
// package, and nothing but the package is written: the content ZIP is made as it
// is encrypted, straight into the package, with its digest and MAC taken on a
// second thread.

#include <cstdint>
#include <string>

#include "archive/zip_records.h"
#include "archive/zip_stream_reader.h"
#include "util/error.h"

namespace veskalpkg::intune {

// What Detection.xml records about the encrypted content; binary values are raw
// bytes here and base64 in the document.
struct EncryptionInfo {
    std::string encryptionKey;
    std::string macKey;
    std::string initializationVector;
    std::string mac;
    std::string fileDigest;  // SHA-256 of the content before encryption
    std::uint64_t unencryptedContentSize = 0;
};

// The Detection.xml document, with Install.ps1 as the setup file.
std::string detectionXml(const EncryptionInfo& info);

// Writes the .intunewin of `content`, whose setup file is Install.ps1, to
// `outputPath`, its entries stamped with `time`. A package it could not finish
// is removed. `progress` hears of every block of the content as it is
// encrypted.
Result<void> writeIntuneWin(archive::ZipStreamReader& content, const std::string& outputPath,
                            archive::DosTime time, const archive::ReadProgress& progress = nullptr);

}  // namespace veskalpkg::intune
