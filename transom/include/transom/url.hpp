#pragma once
// Absolute URLs as the shell uses them (window start addresses, the local asset protocol): the
// same parser and serialisation as the update client's, so that one address means one thing
// everywhere in the program.
#include "brimvale/update/url.hpp"

namespace transom {

using Url = brimvale::update::Url;
using brimvale::update::parse_url;

}  // namespace transom
