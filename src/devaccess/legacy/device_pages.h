#pragma once

#include <string>
#include <string_view>

// What the legacy layer reads out of a device's HTML pages.
namespace devaccess::legacy {

// The FTP port on network.html or mailftp.html: after "name=ftpp" (or
// name="ftpp"), the number after "value=" (one quote skipped) up to a quote
// or ">". 0 when there is none or it is not a port.
int FtpPortFromPage(std::string_view page);

// The configuration inside parafile.html: the text after the first
// "readonly>" behind "textarea name", up to "</textarea>". False without the
// markers (also for a page cut short).
bool ConfigFromParafile(std::string_view page, std::string& out);

}  // namespace devaccess::legacy
