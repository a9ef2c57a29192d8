// The live page's files, page.html and page.js beside this header, built
// into the program as they stand (cmake/embed_page.cmake).
#pragma once
#include <cstddef>

namespace vexul::view::page {

extern const unsigned char kHtml[];
extern const size_t kHtmlSize;
extern const unsigned char kScript[];
extern const size_t kScriptSize;

}  // namespace vexul::view::page
