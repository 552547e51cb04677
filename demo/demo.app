; The demo application: a small order entry with customers, products and their orders.
; zapp builds DEMO.DAP from this description (see builder/app_description.h).

stamp 1994

file CUSTOMERS 1 "Customers"
  field CUST_NO sequence "Customer number"
  field NAME character 30 index key 12 "Name of the customer"
  field STREET character 30
  field CITY character 20 index
  field PHONE character 16
  field BALANCE number 12 2 "Open balance"

file PRODUCTS 2 "Products"
  field PROD_NO sequence "Product number"
  field TITLE character 30 index
  field PRICE number 10 2 "Price of one piece"
  field IN_STOCK short-number 7

file ORDERS 3 "Orders"
  field ORDER_NO sequence "Order number"
  field ORDER_DATE date2000 index
  field QUANTITY short-number 5
  field TOTAL number 12 2 "Quantity times price"
  field NOTE long-character 500
  connect CUSTOMERS
  connect PRODUCTS

menu STARTUP "The order-entry menu"
  title "&Orders"
    ; "./run demo" starts the demo in its own folder, where the names below are found
    Comment DEMO.ZD1 is the data file the build makes, empty, beside DEMO.DAP
    Open data files DEMO
    Set main file ORDERS
  line "&Customers" key Ctrl+K
    Set main file CUSTOMERS
    Find first CUST_NO
  line "&Products" key Ctrl+P
    Set main file PRODUCTS
    Find first PROD_NO
  line "&Orders" key Ctrl+O
    Set main file ORDERS
    Find first ORDER_NO
  separator
  line "&Large orders" key F5
    Set main file ORDERS
    Set search name BIGORDERS
    Find first {2} ORDER_NO
    If flag false
      Ok message No order is as large as that.
    End If
  line "Price the &order" needs-record
    Calculate TOTAL := QUANTITY * PRICE
    Ok message Order [ORDER_NO] comes to [TOTAL].
  line "Customer's &balance" needs-record
    Calculate #1 := BALANCE + TOTAL
    If calculation #1 > 1000
      Ok message [NAME] owes more than 1000.
    Else
      Calculate BALANCE := #1
    End If
  line "&Records menu"
    Calculate #S1 := "Zelpa 5 order entry"
    Set Zelpa 5 window title [#S1]
    Install menu RECORDS
  separator
  line "&Start again"
    Quit to a Zelpa 5 application DEMO
  line "&Quit" key Ctrl+Q
    Quit Zelpa 5

menu RECORDS "Moving through the records"
  title "&Records"
  line "&First" key Shift+F5
    Find first
  line "&Next" key F6
    Next
  line "&Previous" key Shift+F6
    Previous
  separator
  line "&Delete" needs-record
    Delete with confirmation
  procedure 30
    ; called by other procedures: clears the record in hand
    Clear main & connected

search BIGORDERS "Orders of 100 and more"
  TOTAL >= 100
  or
  calculation QUANTITY >= 10
