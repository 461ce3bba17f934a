// A small verification base library in the style of UVM, written for this
// example: objects, components with a parent tree and build/connect/run
// phases, sequence items, a blocking port, and a test runner.
`include "mini_uvm_macros.svh"

package mini_uvm_pkg;

  // Counts errors reported through `mu_error.
  class mu_report_server;
    static int unsigned error_count;
  endclass

  class mu_object;
    protected string m_name;

    function new(string name = "");
      m_name = name;
    endfunction

    virtual function string get_name();
      return m_name;
    endfunction

    virtual function string get_type_name();
      return "mu_object";
    endfunction
  endclass

  class mu_component extends mu_object;
    protected mu_component m_parent;
    protected mu_component m_children[$];

    function new(string name, mu_component parent);
      super.new(name);
      m_parent = parent;
      if (parent != null) parent.add_child(this);
    endfunction

    function void add_child(mu_component child);
      m_children.push_back(child);
    endfunction

    function mu_component get_parent();
      return m_parent;
    endfunction

    virtual function string get_full_name();
      if (m_parent == null) return m_name;
      return {m_parent.get_full_name(), ".", m_name};
    endfunction

    virtual function void build_phase();
    endfunction

    virtual function void connect_phase();
    endfunction

    virtual task run_phase();
    endtask

    virtual function void report_phase();
    endfunction

    // Builds the tree top-down, then connects it bottom-up.
    function void build_tree();
      build_phase();
      foreach (m_children[i]) m_children[i].build_tree();
      connect_phase();
    endfunction

    // Starts the run phase of every component of the tree.
    task run_tree();
      fork
        run_phase();
      join_none
      foreach (m_children[i]) begin
        automatic int k = i;
        fork
          m_children[k].run_tree();
        join_none
      end
    endtask

    function void report_tree();
      foreach (m_children[i]) m_children[i].report_tree();
      report_phase();
    endfunction
  endclass

  class mu_sequence_item extends mu_object;
    int unsigned transaction_id;

    function new(string name = "mu_sequence_item");
      super.new(name);
    endfunction

    virtual function string convert2string();
      return $sformatf("%s #%0d", m_name, transaction_id);
    endfunction
  endclass

  // A point-to-point channel of items between two components.
  class mu_blocking_port #(type T = mu_sequence_item);
    local mailbox #(T) m_box;

    function new();
      m_box = new();
    endfunction

    task put(T item);
      m_box.put(item);
    endtask

    task get(output T item);
      m_box.get(item);
    endtask

    function int size();
      return m_box.num();
    endfunction
  endclass

  class mu_driver #(type REQ = mu_sequence_item) extends mu_component;
    mu_blocking_port #(REQ) seq_item_port;

    function new(string name, mu_component parent);
      super.new(name, parent);
      seq_item_port = new();
    endfunction
  endclass

  class mu_monitor extends mu_component;
    function new(string name, mu_component parent);
      super.new(name, parent);
    endfunction
  endclass

  class mu_env extends mu_component;
    function new(string name, mu_component parent);
      super.new(name, parent);
    endfunction
  endclass

  class mu_test extends mu_component;
    function new(string name, mu_component parent);
      super.new(name, parent);
    endfunction

    // Builds, runs for `cycles` time units and reports.
    task run_test(time duration);
      build_tree();
      run_tree();
      #duration;
      report_tree();
      if (mu_report_server::error_count == 0) $display("TEST PASSED");
      else $display("TEST FAILED: %0d error(s)", mu_report_server::error_count);
    endtask
  endclass

endpackage
