// The `include directive.
//
// Include resolution is not built yet: the directive is dropped together with
// the rest of its line, and no `Include` is recorded. `enter_file` (in the
// preprocessor core) is what a resolved include will call to read the file.
#include "syntax/preproc_state.h"

namespace zandrel::preproc {

void include_directive(Preprocessor& pp, const lexer::Token& directive) { rest_of_line(pp); }

}  // namespace zandrel::preproc
