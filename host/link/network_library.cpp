// Asio's and Beast's compiled parts, built once here rather than inline in
// every source file that talks to the network (the link and the server).
#include <boost/asio/impl/src.hpp>
#include <boost/beast/src.hpp>
