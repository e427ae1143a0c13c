// Inputs for the preview page: a small one that holds every kind of mark, and a large one of a
// full user file, for the page's tests, its browser check and its benchmark.
#pragma once

#include "preview/html_page.h"

namespace keldran::sample {

// Seventeen users on four levels: kept, removed by each of three rules (two of them on level 10),
// exempt (one with a date that cannot be read), marked for removal; three kept users and two
// removed ones with the same days and calls; a last call in the future, a negative call count, a
// user who never called, names with code-page-437 letters, HTML characters and control bytes;
// warnings, a stop, follow-on figures and seven months of the caller log, one without a call.
HtmlPageInput smallPageInput();

// `users` users spread over 40 levels, so some go to the "other levels" panel, with days and
// calls spread over the whole scales, crowds of users alike, and the rules of the small input
// deciding.
HtmlPageInput largePageInput(int users);

}  // namespace keldran::sample
