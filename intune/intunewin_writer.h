#pragma once

// The .intunewin written by the packager itself, in the form Intune accepts from
// its own preparation tool:
//  - the content: a ZIP of the content folder's files, deflated, or stored where
//    they do not compress (the package, itself a ZIP of compressed entries);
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

#include "archive/zip_folder_reader.h"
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

// Writes the .intunewin of every file in `contentDir`, whose setup file is
// Install.ps1, to `outputPath`. A package it could not finish is removed.
// `progress` hears of every block read: each file of the content as it is
// measured for the content ZIP, then the content ZIP as it is encrypted (about
// twice the content in all).
Result<void> writeIntuneWin(const std::string& contentDir, const std::string& outputPath,
                            const archive::ReadProgress& progress = nullptr);

}  // namespace veskalpkg::intune
