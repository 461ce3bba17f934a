// The signals between the testbench and the FIFO.
interface fifo_if (input logic clk);
  import fifo_pkg::*;

  logic  rst_n;
  logic  push;
  word_t wdata;
  logic  pop;
  word_t rdata;
  logic  full;
  logic  empty;

  clocking drv_cb @(posedge clk);
    output push, wdata, pop;
    input full, empty, rdata;
  endclocking

  modport dut (input clk, rst_n, push, wdata, pop, output rdata, full, empty);
endinterface
