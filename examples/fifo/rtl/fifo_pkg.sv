// Shared settings of the FIFO design.
package fifo_pkg;
  localparam int unsigned DATA_WIDTH = 8;
  localparam int unsigned DEPTH = 16;

  typedef logic [DATA_WIDTH-1:0] word_t;
endpackage
