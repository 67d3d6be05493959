create view customer_report as
  select customer_id, upper(name) as name
    from customer;
