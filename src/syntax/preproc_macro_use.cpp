// Macro uses: a directive token that names no compiler directive.
//
// Macro expansion is not built yet: a use is dropped together with the rest
// of its line, without a `MacroUse` record or a problem. Expanding a use means
// pushing a macro frame (`SourceFrame` with a `MacroSource`) whose tokens the
// directive loop then reads in place of the use.
#include "syntax/preproc_state.h"

namespace zandrel::preproc {

void macro_use(Preprocessor& pp, const lexer::Token& use) { rest_of_line(pp); }

}  // namespace zandrel::preproc
