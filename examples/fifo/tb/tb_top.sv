// Top of the FIFO simulation: clock, reset, the design and the test.
module tb_top;
  import fifo_tb_pkg::*;

  logic clk = 1'b0;
  always #5 clk = ~clk;

  fifo_if bus (.clk(clk));

  sync_fifo #(.Depth(16)) dut (
    .clk  (clk),
    .rst_n(bus.rst_n),
    .push (bus.push),
    .wdata(bus.wdata),
    .pop  (bus.pop),
    .rdata(bus.rdata),
    .full (bus.full),
    .empty(bus.empty)
  );

  fifo_random_test test;

  initial begin
    bus.rst_n = 1'b0;
    repeat (2) @(posedge clk);
    bus.rst_n = 1'b1;
    test = new("test", null);
    test.env.vif = bus;
    test.run_test(5000);
    $finish;
  end
endmodule
