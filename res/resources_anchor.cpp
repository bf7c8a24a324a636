// Holds the compiled-in pictures; see CMakeLists.txt.
namespace quorvel { int resources_anchor = 0; }
