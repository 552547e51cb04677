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
  field PHOTO picture "Picture of the product"

file ORDERS 3 "Orders"
  field ORDER_NO sequence "Order number"
  field ORDER_DATE date2000 index
  field QUANTITY short-number 5
  field TOTAL number 12 2 "Quantity times price"
  field NOTE long-character 500
  field PAID boolean "Paid already"
  field GIFT boolean "Wrapped as a gift"
  field PAYMENT integer "Paid by: 0 cash, 1 cheque, 2 card"
  connect CUSTOMERS
  connect PRODUCTS

file LINES 4 "Order lines"
  field LINE_ORDER number 9 index "The order the line belongs to"
  field PRODUCT character 30
  field PIECES short-number 5
  field AMOUNT number 12 2

menu STARTUP "The order-entry menu"
  title "&Orders"
    ; "./run demo" starts the demo in its own folder, where the names below are found
    Comment DEMO.ZD1 is the data file the build makes, empty, beside DEMO.DAP
    Open data files DEMO
    Set main file ORDERS
  line "&Customers" key Ctrl+K
    Set main file CUSTOMERS
    Find first CUST_NO
    Set Zelpa 5 window title Zelpa 5 orders: [NAME] of [CITY]
  line "&Products" key Ctrl+P
    Set main file PRODUCTS
    Find first PROD_NO
  line "&Orders" key Ctrl+O
    Set main file ORDERS
    Find first ORDER_NO
    Open window ORDERFORM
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
  line "Order &report"
    Set report name ORDERLIST
    Print report
  line "&Quit" key Ctrl+Q
    Quit Zelpa 5
  separator
  line "Order and c&ustomer" key F8
    ; the order form in the middle, the customer's card stacked beside it
    Set main file ORDERS
    Find first ORDER_NO
    Open window ORDERFORM/CENTRE
    Open window CUSTOMER/STACK
    Ok message {1} Order [ORDER_NO] of [NAME] comes to [TOTAL].
  line "&New order" key Ctrl+N
    ; a new order typed into the order form with its lines: OK stores it, Cancel drops it
    Set main file ORDERS
    Open window ORDERFORM
    ; the new order starts with no customer, no product and no lines
    Clear main & connected
    Insert
    Set current list 1
    Clear list
    Redraw windows {1}
    Enter data
    Update files if flag set
    If flag true
      ; the lines typed into list 1 go into LINES under the new order's number
      Calculate #1 := ORDER_NO
      Set main file LINES
      Calculate #2 := 0
      While calculation #2 < #LN
        Calculate #2 := #2 + 1
        Insert
        Load from list #2
        Calculate LINE_ORDER := #1
        Update files
      End While
      Set main file ORDERS
      Ok message Order [ORDER_NO] is stored.
    End If
    Redraw windows {1}
  line "Total the order's l&ines" key F9 needs-record
    ; the example library zorders.so (beside DEMO.DAP) adds up list 1's amounts into TOTAL
    Set main file ORDERS
    Set current list 1
    Define list PRODUCT, PIECES, AMOUNT
    Calculate #1 := ORDER_NO
    Set main file LINES
    Calculate LINE_ORDER := #1
    Build list from file {1} LINE_ORDER
    Set main file ORDERS
    Call external routine ZORDERS/TOTALORDER
    Ok message The [#S1] of order [ORDER_NO] come to [TOTAL].
  line "E&xport and import customers"
    ; the Utilities menu's Export Data and Import Data take the customers out to a file and back
    Set main file CUSTOMERS
    Install menu *Utilities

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
  line "&Customer card" key F7
    Open window CUSTOMER
  procedure 30
    ; called by other procedures: clears the record in hand
    Clear main & connected

; The orders grouped by customer: each customer's orders with their subtotal, and the grand
; total at the end.
report ORDERLIST "Orders by customer"
  main ORDERS
  margins 750 500 500
  sort NAME subtotals
  sort ORDER_NO
  section page-heading
    row
      text "Orders by customer" at 0 3000 bold
      text "Page [#P]" at 5000 1500 right
    row
      line at 0 6500 1
    row
  section subtotal-heading
    row
      field NAME at 0 3000 bold
      field CITY at 3200 2000
  section record
    row
      field ORDER_NO at 300 700 right
      field ORDER_DATE at 1200 1200
      field TITLE at 2500 2400
      field QUANTITY at 4900 500 right
      field TOTAL at 5500 1000 right total commas
  section subtotal 1
    row
      text "[#R] orders for [NAME]" at 300 4000 italic
      field TOTAL at 5500 1000 right total commas bold
    row
  section totals
    row
      line at 0 6500 1
    row
      text "All [#R] orders" at 0 4000 bold
      field TOTAL at 5500 1000 right total commas bold

search BIGORDERS "Orders of 100 and more"
  TOTAL >= 100
  or
  calculation QUANTITY >= 10

; The order form: the order, its customer (typing a name looks the customer up), the product
; with its picture, how it is paid, and its lines in list 1.
window ORDERFORM "The order form"
  title "Order [ORDER_NO]"
  frame caption-menu vscroll
  rectangle 20 16 580 364
  box at 4 4 416 150 colour 8
  text "Order" at 12 12 76 0 bold
  entry ORDER_NO at 92 12 80 0 framed
  text "Date" at 188 12 44 0
  entry ORDER_DATE at 236 12 100 0 framed
  text "Customer" at 12 36 76 0 bold
  entry NAME at 92 36 180 0 framed lookup
  entry CITY at 280 36 128 0
  text "Product" at 12 60 76 0 bold
  entry TITLE at 92 60 180 0 framed lookup
  entry PRICE at 280 60 80 0 right
  text "Quantity" at 12 84 76 0
  entry QUANTITY at 92 84 60 0 framed right minus
  text "Total" at 188 84 44 0
  entry TOTAL at 236 84 100 0 right
  entry at 92 108 316 0 calculated "[NAME] of [CITY] owes [BALANCE]"
  check PAID "&Paid" at 12 128 80 0
  check GIFT "&Gift wrapped" at 100 128 120 0
  radio PAYMENT "C&ash" at 12 160 72 0
  radio PAYMENT "C&heque" at 92 160 80 0
  radio PAYMENT "Car&d" at 180 160 72 0
  picture-object "logo.bmp" at 428 8 128 80
  picture PHOTO at 428 96 128 96 vscroll
  text "Order lines" at 12 188 120 0 bold
  list 1 at 12 206 400 -6 calculation "PRODUCT"
  ; the line chosen in the list: what is typed here changes it
  entry PRODUCT at 12 300 200 0 framed list-line
  entry PIECES at 220 300 60 0 framed right list-line
  entry AMOUNT at 288 300 100 0 framed right list-line
  button "&OK" at 424 260 64 24 ok entering
  button "Cancel" at 492 260 64 24 cancel entering
  button "New &line" at 424 206 132 24 entering
  procedure 0
    ; the lines of the order in hand, in list 1
    Set current list 1
    Define list PRODUCT, PIECES, AMOUNT
    Calculate #1 := ORDER_NO
    Set main file LINES
    Calculate LINE_ORDER := #1
    Build list from file {1} LINE_ORDER
    Redraw lists
    Set main file ORDERS
  procedure 22
    ; New line: an empty line at the end of the order's lines, typed into below the list
    Set current list 1
    Calculate PRODUCT := ""
    Calculate PIECES := 1
    Calculate AMOUNT := 0
    Add line to list
    Calculate #L := #LN
    Redraw lists
    SNA set current field PRODUCT

; A customer's card.
window CUSTOMER "A customer"
  title "[NAME]"
  frame caption-menu
  rectangle 60 40 420 200
  text "Number" at 8 8 72 0
  entry CUST_NO at 88 8 80 0 framed
  text "Name" at 8 32 72 0
  entry NAME at 88 32 240 0 framed
  text "Street" at 8 56 72 0
  entry STREET at 88 56 240 0 framed
  text "City" at 8 80 72 0
  entry CITY at 88 80 160 0 framed
  text "Phone" at 8 104 72 0
  entry PHONE at 88 104 160 0 framed
  text "Balance" at 8 128 72 0
  entry BALANCE at 88 128 100 0 framed right minus
  line-or-box at 8 150 340 1 line-style 2
