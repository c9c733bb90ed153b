// The document tools are tested in a binary of their own, which paints
// PDFs; it shares the file tools' scratch fixture and the document tests'
// outside readers, compiled in here once more.
#include "../builtin/file_tool_fixture.cpp"
#include "../../doc/doc_test_support.cpp"
