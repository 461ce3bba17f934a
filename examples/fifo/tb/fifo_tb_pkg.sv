// The FIFO testbench: items, a driver, a monitor with a reference model,
// the environment and one test, on the mini base library.
`include "mini_uvm_macros.svh"

package fifo_tb_pkg;
  import mini_uvm_pkg::*;
  import fifo_pkg::*;

  typedef enum { PUSH, POP } fifo_op_e;

  class fifo_item extends mu_sequence_item;
    rand fifo_op_e op;
    rand word_t data;

    constraint mostly_push_c { op dist { PUSH := 3, POP := 2 }; }

    function new(string name = "fifo_item");
      super.new(name);
    endfunction

    virtual function string convert2string();
      return $sformatf("%s %s 0x%0h", super.convert2string(), op == PUSH ? "push" : "pop", data);
    endfunction
  endclass

  class fifo_driver extends mu_driver #(fifo_item);
    virtual fifo_if vif;

    `mu_component_utils(fifo_driver)

    function new(string name, mu_component parent);
      super.new(name, parent);
    endfunction

    virtual task run_phase();
      fifo_item item;
      vif.drv_cb.push <= 1'b0;
      vif.drv_cb.pop <= 1'b0;
      forever begin
        seq_item_port.get(item);
        @(vif.drv_cb);
        vif.drv_cb.push <= item.op == PUSH;
        vif.drv_cb.pop <= item.op == POP;
        vif.drv_cb.wdata <= item.data;
        @(vif.drv_cb);
        vif.drv_cb.push <= 1'b0;
        vif.drv_cb.pop <= 1'b0;
      end
    endtask
  endclass

  class fifo_monitor extends mu_monitor;
    virtual fifo_if vif;
    protected word_t model[$];
    int unsigned checked;

    `mu_component_utils(fifo_monitor)

    function new(string name, mu_component parent);
      super.new(name, parent);
    endfunction

    // Compares every word popped with the oldest word of the model.
    virtual task run_phase();
      forever begin
        @(posedge vif.clk);
        if (vif.pop && !vif.empty) check_pop(vif.rdata);
        if (vif.push && !vif.full) model.push_back(vif.wdata);
      end
    endtask

    function void check_pop(word_t got);
      word_t want;
      if (model.size() == 0) begin
        `mu_error("UNDERFLOW", "a word was popped from an empty model")
        return;
      end
      want = model.pop_front();
      checked++;
      if (got != want) `mu_error("MISMATCH", $sformatf("popped 0x%0h, expected 0x%0h", got, want))
    endfunction

    virtual function void report_phase();
      `mu_info("REPORT", $sformatf("%0d words checked", checked))
    endfunction
  endclass

  class fifo_env extends mu_env;
    fifo_driver drv;
    fifo_monitor mon;
    virtual fifo_if vif;

    `mu_component_utils(fifo_env)

    function new(string name, mu_component parent);
      super.new(name, parent);
    endfunction

    virtual function void build_phase();
      drv = new("drv", this);
      mon = new("mon", this);
    endfunction

    virtual function void connect_phase();
      drv.vif = vif;
      mon.vif = vif;
    endfunction
  endclass

  class fifo_random_test extends mu_test;
    fifo_env env;
    int unsigned item_count = 200;

    `mu_component_utils(fifo_random_test)

    function new(string name, mu_component parent);
      super.new(name, parent);
      env = new("env", this);
    endfunction

    virtual task run_phase();
      fifo_item item;
      for (int unsigned i = 0; i < item_count; i++) begin
        item = new($sformatf("item%0d", i));
        item.transaction_id = i;
        if (!item.randomize()) `mu_error("RANDOMIZE", "the item could not be randomized")
        env.drv.seq_item_port.put(item);
      end
    endtask
  endclass
endpackage
