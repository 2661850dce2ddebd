// The MIME type the shell serves an embedded file with, chosen by its extension.
#pragma once

#include <string>
#include <string_view>

namespace quillmarsh::shell {

// "text/html; charset=utf-8" for "/index.html"; application/octet-stream when unknown.
std::string mime_type_for(std::string_view path);

}  // namespace quillmarsh::shell
